/*
 * Gives confirmed double-vote evidence its concrete type, with the evidence fields layered over
 * Transaction by a template that the pending twin also uses.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/SlashingFields.h"
#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Evidence that a producer voted for two blocks in one slot and stage.
class SlashingTx : public SlashingFields<Transaction> {
public:
    SlashingTx() = default;
    // The hashes and signatures are all plain strings, so a swapped pair still compiles; keep each
    // signature right after its hash. The evidence goes to the base ahead of the common fields,
    // and the block may be left out.
    SlashingTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
               std::string publicKey, std::string offenderPublicKey, int64_t slot, int32_t stageId, std::string hashA,
               std::string signatureA, std::string hashB, std::string signatureB,
               std::shared_ptr<const MainBlock> block = nullptr)
        : SlashingFields(std::move(offenderPublicKey), slot, stageId, std::move(hashA), std::move(signatureA),
                         std::move(hashB), std::move(signatureB), timestamp, std::move(fee), std::move(senderAddress),
                         std::move(hash), std::move(signature), std::move(publicKey), std::move(block)) {}

    TransactionKind kind() const override { return TransactionKind::SLASHING; }
};

}  // namespace velmora
