/*
 * Gives a confirmed exit its concrete type by layering the promoter key over Transaction through
 * the shared fields template, then adding construction and the kind.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/ExitPromoterFields.h"
#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Withdraws a node key from the producer set.
class ExitPromoterTx : public ExitPromoterFields<Transaction> {
public:
    ExitPromoterTx() = default;
    // The promoter key follows the common fields here but goes first to the base. A block that is
    // left out becomes a null pointer.
    ExitPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
                   std::string publicKey, std::string promoterKey, std::shared_ptr<const MainBlock> block = nullptr)
        : ExitPromoterFields(std::move(promoterKey), timestamp, std::move(fee), std::move(senderAddress),
                             std::move(hash), std::move(signature), std::move(publicKey), std::move(block)) {}

    // The pending twin returns this same kind, so the kind alone does not tell confirmed from
    // pending.
    TransactionKind kind() const override { return TransactionKind::EXIT_PROMOTER; }
};

}  // namespace velmora
