/*
 * Gives a confirmed registration its concrete type: the fields template adds promoter key and
 * deposit to Transaction, and this class supplies construction and the kind.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/PromoterFields.h"
#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Registers a node key as a block producer, paying a deposit.
class PromoterTx : public PromoterFields<Transaction> {
public:
    PromoterTx() = default;
    // The deposit has no default, unlike in the pending twin. The key is one of five strings in a
    // row, so the compiler cannot catch two of them swapped.
    PromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
               std::string publicKey, std::string promoterKey, Decimal amount,
               std::shared_ptr<const MainBlock> block = nullptr)
        : PromoterFields(std::move(promoterKey), std::move(amount), timestamp, std::move(fee), std::move(senderAddress),
                         std::move(hash), std::move(signature), std::move(publicKey), std::move(block)) {}

    TransactionKind kind() const override { return TransactionKind::PROMOTER; }
};

}  // namespace velmora
