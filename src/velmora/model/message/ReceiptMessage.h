/*
 * Describes a receipt as a plain value of three strings, with equality and a hash over all of
 * them. It derives from Message directly, so its own read() and write() cover the entire body.
 */
#pragma once

#include <cstddef>
#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// A receipt inside a block: transactionHash, result (the stored hex text, padding included), hash.
class ReceiptMessage final : public Message {
public:
    ReceiptMessage() = default;
    ReceiptMessage(std::string transactionHash, std::string result, std::string hash);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getTransactionHash() const noexcept { return transactionHash_; }
    void setTransactionHash(std::string value) { transactionHash_ = std::move(value); }
    const std::string& getResult() const noexcept { return result_; }
    void setResult(std::string value) { result_ = std::move(value); }
    const std::string& getHash() const noexcept { return hash_; }
    // Stores the text as given; the other setters do not recompute it.
    void setHash(std::string value) { hash_ = std::move(value); }

    bool operator==(const ReceiptMessage& other) const {
        return transactionHash_ == other.transactionHash_ && result_ == other.result_ && hash_ == other.hash_;
    }
    // Not the stored text that getHash() returns, but an in-memory value that takes hash_ as one
    // of its inputs. It builds on std::hash, whose results may differ between platforms.
    std::size_t hash() const;

private:
    std::string transactionHash_;
    std::string result_;
    std::string hash_;
};

}  // namespace velmora
