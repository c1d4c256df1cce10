/*
 * Gives pending double-vote evidence its concrete type by layering the same evidence fields as the
 * confirmed record over UnconfirmedTransaction.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/SlashingFields.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of SlashingTx.
class UnconfirmedSlashingTx : public SlashingFields<UnconfirmedTransaction> {
public:
    UnconfirmedSlashingTx() = default;
    // Every argument must be given, since none has a default. The order matches SlashingTx without
    // the trailing block, so the fields of a pending record can be passed on in the same sequence.
    UnconfirmedSlashingTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                          std::string signature, std::string publicKey, std::string offenderPublicKey, int64_t slot,
                          int32_t stageId, std::string hashA, std::string signatureA, std::string hashB,
                          std::string signatureB)
        : SlashingFields(std::move(offenderPublicKey), slot, stageId, std::move(hashA), std::move(signatureA),
                         std::move(hashB), std::move(signatureB), timestamp, std::move(fee), std::move(senderAddress),
                         std::move(hash), std::move(signature), std::move(publicKey)) {}

    TransactionKind kind() const override { return TransactionKind::SLASHING; }
};

}  // namespace velmora
