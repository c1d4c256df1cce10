#pragma once

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace velmora {

class Transaction;

// One rule over a confirmed transaction record: returns to accept, throws ValidationException to refuse.
using CheckFunction = std::function<void(const Transaction&)>;

// An ordered list of checks run over one transaction; the first exception ends the run unchanged.
class TransactionValidationPipeline {
public:
    explicit TransactionValidationPipeline(std::vector<CheckFunction> handlers) : handlers_(std::move(handlers)) {}
    TransactionValidationPipeline(std::initializer_list<CheckFunction> handlers) : handlers_(handlers) {}

    void invoke(const Transaction& tx) const {
        for (const auto& handler : handlers_) handler(tx);
    }

    const std::vector<CheckFunction>& getHandlers() const noexcept { return handlers_; }

private:
    std::vector<CheckFunction> handlers_;
};

// The checks of `first`, then those of `second`.
inline TransactionValidationPipeline joined(const TransactionValidationPipeline& first,
                                            const TransactionValidationPipeline& second) {
    std::vector<CheckFunction> handlers = first.getHandlers();
    handlers.insert(handlers.end(), second.getHandlers().begin(), second.getHandlers().end());
    return TransactionValidationPipeline(std::move(handlers));
}

}  // namespace velmora
