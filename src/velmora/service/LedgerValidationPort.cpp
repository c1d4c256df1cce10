/*
 * Answers the validators' questions about the ledger by passing each one to the service, pool or
 * static function that owns the answer. Queries about pending records scan a repository, while the
 * others forward their arguments unchanged. Running a block is the one operation here that goes to
 * the transaction executor, and it returns the receipts together with the states in the pool
 * afterwards. The port caches no answers, so repeated queries go back to their sources.
 */
#include "velmora/service/LedgerValidationPort.h"

#include "velmora/component/core/StatePool.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/TransactionCost.h"
#include "velmora/service/transaction/TransactionOrder.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

// crossesEpochs hands its height on unchanged, so both sides must use the same value for AT_TIP.
// Should they differ, the build stops here.
static_assert(ValidationLedger::AT_TIP == EvidenceEpochs::AT_TIP);

namespace {

// Whether some pending record of the repo's kind matches.
template <class Pending, class Repo, class Matches>
bool anyPending(const Repo& repo, const Matches& matches) {
    // Loads the repository's records and scans them until the first match, so the cost grows with
    // the pool. The cast yields null for a record of another type, which is skipped; an empty pool
    // gives false.
    for (const auto& p : repo.findAll()) {
        if (auto pending = std::dynamic_pointer_cast<Pending>(p); pending && matches(*pending)) return true;
    }
    return false;
}

}  // namespace

Decimal LedgerValidationPort::walletBalance(const std::string& address) const {
    return s_.stateManager.walletBalanceByAddress(address);
}

ValidationLedger::StatePtr LedgerValidationPort::stateByAddress(const std::string& address) const {
    return s_.stateManager.getByAddress(address);
}

bool LedgerValidationPort::isPromoter(const std::string& key) const {
    return s_.stateManager.isExistsPromoterByPublicKey(key);
}

ValidationLedger::PromoterPtr LedgerValidationPort::currentPromoter(const std::string& key) const {
    return s_.promoters.findCurrent(key);
}

bool LedgerValidationPort::isValidatorWallet(const std::string& walletAddress) const {
    return s_.promoters.isValidatorWallet(walletAddress);
}

std::vector<std::string> LedgerValidationPort::activeProducerKeys() const {
    return s_.epochProducers.promotersPublicKeys();
}

ValidationLedger::TokenPtr LedgerValidationPort::token(const std::string& tokenId) const {
    return s_.tokens.byTokenId(tokenId);
}

BigInt LedgerValidationPort::tokenBalance(const std::string& tokenId, const std::string& holder) const {
    return s_.tokenBalances.balanceOf(tokenId, holder);
}

bool LedgerValidationPort::isRegistrationPending(const std::string& promoterKey) const {
    return anyPending<UnconfirmedPromoterTx>(
        s_.pendingRegistrations, [&](const UnconfirmedPromoterTx& p) { return p.getPromoterKey() == promoterKey; });
}

bool LedgerValidationPort::isExitPending(const std::string& promoterKey) const {
    return anyPending<UnconfirmedExitPromoterTx>(
        s_.pendingExits, [&](const UnconfirmedExitPromoterTx& p) { return p.getPromoterKey() == promoterKey; });
}

// Offender, slot and stage must all agree on the same record. A pending report for the same
// offender and slot but another stage does not count.
bool LedgerValidationPort::isReportPending(const std::string& offenderKey, int64_t slot, int32_t stageId) const {
    return anyPending<UnconfirmedSlashingTx>(s_.pendingReports, [&](const UnconfirmedSlashingTx& p) {
        return p.getOffenderPublicKey() == offenderKey && p.getSlot() == slot && p.getStageId() == stageId;
    });
}

bool LedgerValidationPort::crossesEpochs(const std::string& hashA, const std::string& hashB, int64_t height) const {
    return s_.evidenceEpochs.crossesEpochs(hashA, hashB, height);
}

bool LedgerValidationPort::isAddressOf(const std::string& address, ByteSpan publicKey) const {
    return s_.cryptoService.isValidAddress(address, publicKey);
}

Decimal LedgerValidationPort::costOf(const Transaction& tx) const { return TransactionCost::of(tx); }

// Uses the same ordering call as execute, which passes true for the reward. Pass true here as well
// to get the order in which a block is run.
std::vector<ValidationLedger::TxPtr> LedgerValidationPort::inBlockOrder(const MainBlock& block, bool withReward) const {
    return TransactionOrder::ofBlock(block, withReward);
}

// Needs no source from s_: the check is a static function that works on the given state alone.
bool LedgerValidationPort::holdsHash(const State& state) const { return StateManager::verify(state); }

bool LedgerValidationPort::holdsHash(const Receipt& receipt) const { return ReceiptService::verify(receipt); }

// The executor's owner must be filled by now, because it is dereferenced without a check.
// Transactions run in block order with the reward included, at the block's own height.
ValidationLedger::Execution LedgerValidationPort::execute(const MainBlock& block, const std::string& producerWallet) {
    Execution run;
    run.receipts =
        s_.txManager->processTransactions(TransactionOrder::ofBlock(block, true), producerWallet, block.getHeight());
    // Read only after processing, so that the list shows the pool as the run left it. An exception
    // from the run skips this step and no Execution is returned.
    run.states = s_.statePool.stateList();
    return run;
}

}  // namespace velmora
