#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidationPipeline.h"

namespace spdlog {
class logger;
}

namespace velmora {

class CryptoService;
class StateManager;

// Base of the kind validators: the checks every kind shares and the two ways of running a list. Holds its
// collaborators and a logger named after the concrete validator, nothing that changes; safe on any thread.
class TransactionValidator {
public:
    virtual ~TransactionValidator() = default;
    TransactionValidator(const TransactionValidator&) = delete;
    TransactionValidator& operator=(const TransactionValidator&) = delete;

    // Committed balance minus the pending cost must cover the kind's coin cost: "Incorrect balance".
    CheckFunction checkActualBalance(Decimal unconfirmedBalance) const;
    // The hash text recomputed from the preimage, exactly: "Incorrect hash". A preimage that cannot be
    // built (an amount beyond the scaled range) is refused the same way.
    static CheckFunction checkHash();
    // "Invalid nonce for <sender>: expected <n>, got <m>".
    static CheckFunction checkNonce(int64_t expectedNonce);
    // Coin values with more than 8 fractional digits as written.
    static CheckFunction checkScale();
    // The sender is the address of the public key: "Incorrect sender address".
    CheckFunction checkSenderAddress() const;
    // The signature over the hash's bytes with the public key: "Incorrect signature"; also for a signature
    // text that is not Base64.
    static CheckFunction checkSignature();
    static CheckFunction checkTimestampAtIntake();
    static CheckFunction checkTimestampInBlock(int64_t blockTimestamp);

    StateManager* getStateManager() const noexcept { return stateManager_; }
    void setStateManager(StateManager* stateManager) noexcept { stateManager_ = stateManager; }
    const CryptoService* getCryptoService() const noexcept { return cryptoService_; }
    void setCryptoService(const CryptoService* cryptoService) noexcept { cryptoService_ = cryptoService; }

    // Runs the pipeline; every exception reaches the caller unchanged.
    void validate(const Transaction& tx, const TransactionValidationPipeline& transactionValidationPipeline) const;
    // Like validate, but a ValidationException becomes one WARN line holding its message and false.
    bool verify(const Transaction& tx, const TransactionValidationPipeline& transactionValidationPipeline) const;

protected:
    explicit TransactionValidator(const std::string& loggerName);

    StateManager& stateManager() const;
    const CryptoService& cryptoService() const;

private:
    std::shared_ptr<spdlog::logger> logger_;
    StateManager* stateManager_ = nullptr;
    const CryptoService* cryptoService_ = nullptr;
};

}  // namespace velmora
