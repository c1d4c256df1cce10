#pragma once

#include <cstdint>
#include <string>

#include "velmora/entity/transaction/SignedTransaction.h"

namespace velmora {

// A signed transaction waiting in the pending pool. Its preimage is byte for byte that of its confirmed
// twin; the record neither computes nor checks its own hash or signature.
class UnconfirmedTransaction : public SignedTransaction {
public:
    ~UnconfirmedTransaction() override = default;

protected:
    UnconfirmedTransaction() = default;
    UnconfirmedTransaction(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                           std::string signature, std::string publicKey, int64_t nonce = 0)
        : SignedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                            std::move(publicKey), nonce) {}
    UnconfirmedTransaction(const UnconfirmedTransaction&) = default;
    UnconfirmedTransaction(UnconfirmedTransaction&&) = default;
    UnconfirmedTransaction& operator=(const UnconfirmedTransaction&) = default;
    UnconfirmedTransaction& operator=(UnconfirmedTransaction&&) = default;
};

}  // namespace velmora
