/*
 * Applies equivocation reports to the working set, and stores and lists them. process advances the
 * reporter's nonce, checks the evidence and records the offence; when that yields a result it adds
 * an offence line and lets payReporterBounty add a second one. State changes go through the shared
 * StateManager, while commit only writes the transaction record.
 */
#include "velmora/service/transaction/confirmed/SlashingTxService.h"

#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/SlashingTransactionRepo.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/EquivocationProof.h"

namespace velmora {

SlashingTxService::SlashingTxService(const SlashingTransactionRepo& repository,
                                     const UTransactionRepo& uTransactionRepo, StateManager& stateManager,
                                     const ConsensusProperties& consensus, const EvidenceEpochs& evidenceEpochs)
    : TxService(repository, uTransactionRepo, stateManager, consensus), evidenceEpochs_(evidenceEpochs) {}

TxService::ReceiptPtr SlashingTxService::process(const SlashingTx& tx, const std::string&, int64_t height) {
    const std::string& reporter = tx.getSenderAddress();
    stateManager_.applyNonce(reporter, tx.getNonce());
    Lines lines;
    // The proof is verified first, and a failure there skips the epoch lookup. Either failure
    // throws before an offence is recorded or a bounty paid.
    if (!EquivocationProof::verify(tx.getOffenderPublicKey(), tx.getSlot(), tx.getStageId(), tx.getHashA(),
                                   tx.getSignatureA(), tx.getHashB(), tx.getSignatureB()) ||
        evidenceEpochs_.crossesEpochs(tx.getHashA(), tx.getHashB(), height)) {
        throw ValidationException("Invalid equivocation proof in slashing transaction " + tx.getHash());
    }
    // A result holding false still yields the offence line and the bounty attempt; true only adds
    // the ban suffix. With no result the report still succeeds, with a receipt built from no
    // lines.
    const auto banned = stateManager_.recordEquivocation(tx.getOffenderPublicKey(), tx.getSlot(), tx.getStageId(),
                                                         consensus_.getEquivocationBanThreshold());
    if (banned) {
        std::string data = "SLASH:equivocation slot=" + std::to_string(tx.getSlot());
        if (*banned) data += " (permanent ban)";
        // The offender's public key stands in the line's recipient place, and the amount is zero
        // because this line moves no coin.
        lines.emplace_back(reporter, tx.getOffenderPublicKey(), Decimal(0, 0), std::move(data));
        payReporterBounty(reporter, lines);
    }
    return receipt(tx.getHash(), lines);
}

void SlashingTxService::payReporterBounty(const std::string& reporter, Lines& lines) {
    const Decimal& bounty = consensus_.getSlashReporterBounty();
    if (bounty.signum() <= 0) return;
    const std::string& treasury = treasuryAddress();
    if (reporter == treasury) return;
    // With a bounty of 5, a committed balance of 10 passes here, but a working-set balance of 3
    // returns at the next check and nothing is paid.
    if (stateManager_.walletBalanceByAddress(treasury).compareTo(bounty) < 0) return;
    // What the block took from the treasury before this report (its reward, earlier bounties) counts too: a
    // debit it cannot cover would fail the block and the evidence with it.
    if (stateManager_.accounts().currentState(treasury)->getBalance().compareTo(bounty) < 0) return;
    // Debit and credit use the same amount, so a bounty moves coin and creates none.
    stateManager_.updateWalletBalanceByAddress(treasury, bounty.negate());
    stateManager_.updateWalletBalanceByAddress(reporter, bounty);
    lines.emplace_back(treasury, reporter, bounty, std::string("SLASH:reporter_bounty"));
}

TxService::TxPtr SlashingTxService::commit(const std::shared_ptr<SlashingTx>& tx, const Receipt*) const {
    return store(tx, true);
}

Page<TxService::TxPtr> SlashingTxService::byAddress(const std::string& address,
                                                    const AppPageRequest& pageRequest) const {
    return findBySenderAddress(address, pageRequest);
}

}  // namespace velmora
