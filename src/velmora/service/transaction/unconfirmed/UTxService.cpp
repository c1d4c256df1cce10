#include "velmora/service/transaction/unconfirmed/UTxService.h"

#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/CoreException.h"
#include "velmora/model/message/Message.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/TxUtil.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora {

UTxService::UTxService(const UTransactionRepo& uTransactionRepo, const TransactionRepo& transactionRepo,
                       UTxValidators validators, NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard,
                       VelmoraLock& chainLock)
    : uTransactionRepo_(uTransactionRepo),
      transactionRepo_(transactionRepo),
      validators_(validators),
      networkApiService_(networkApiService),
      syncGuard_(syncGuard),
      chainLock_(chainLock) {}

namespace {

// Runs `pipeline` over the confirmed twin of `uTx` ahead of the chain lock; a refusal (or any failure, the
// twin's building included) is kept to be raised at the list's own place.
template <class Twin, class Pending, class Validator>
UTxService::Intake ahead(const UnconfirmedTransaction& uTx, const Validator& validator) noexcept {
    UTxService::Intake out;
    try {
        auto record = std::make_shared<const Twin>(TxUtil::of(static_cast<const Pending&>(uTx)));
        out.record = record;
        validator.validate(*record, validator.checkNewAhead());
        validator.recordAdmitted(*record);
    } catch (...) {
        out.refusal = std::current_exception();
    }
    return out;
}

}  // namespace

UTxService::Intake UTxService::checkAhead(const UnconfirmedTransaction& uTx) const noexcept {
    switch (uTx.kind()) {
        case TransactionKind::TRANSFER:
            return ahead<TransferTx, UnconfirmedTransferTx>(uTx, validators_.transfer);
        case TransactionKind::PROMOTER:
            return ahead<PromoterTx, UnconfirmedPromoterTx>(uTx, validators_.promoter);
        case TransactionKind::EXIT_PROMOTER:
            return ahead<ExitPromoterTx, UnconfirmedExitPromoterTx>(uTx, validators_.exitPromoter);
        case TransactionKind::SLASHING:
            return ahead<SlashingTx, UnconfirmedSlashingTx>(uTx, validators_.slashing);
        case TransactionKind::TOKEN:
            return ahead<TokenTx, UnconfirmedTokenTx>(uTx, validators_.token);
        case TransactionKind::REWARD:
            break;
    }
    Intake out;
    out.refusal = std::make_exception_ptr(std::logic_error("Wrong type"));
    return out;
}

void UTxService::checkNew(const UnconfirmedTransaction& uTx, const Decimal& balance, int64_t nonce,
                          const Intake* early) const {
    const Intake own = early ? Intake{} : checkAhead(uTx);
    const Intake& intake = early ? *early : own;
    if (intake.refusal) std::rethrow_exception(intake.refusal);
    const Transaction& record = *intake.record;
    switch (uTx.kind()) {
        case TransactionKind::TRANSFER:
            validators_.transfer.validate(record, validators_.transfer.checkNewAtState(balance, nonce));
            return;
        case TransactionKind::PROMOTER:
            validators_.promoter.validate(record, validators_.promoter.checkNewAtState(balance, nonce));
            return;
        case TransactionKind::EXIT_PROMOTER:
            validators_.exitPromoter.validate(record, validators_.exitPromoter.checkNewAtState(balance, nonce));
            return;
        case TransactionKind::SLASHING:
            validators_.slashing.validate(record, validators_.slashing.checkNewAtState(balance, nonce));
            return;
        case TransactionKind::TOKEN:
            validators_.token.validate(record, validators_.token.checkNewAtState(balance, nonce));
            return;
        case TransactionKind::REWARD:
            break;
    }
    throw std::logic_error("Wrong type");
}

UTxService::UPtr UTxService::pooledAgain(const UnconfirmedTransaction& uTx) const {
    // Any kind validator holds the node's record of the texts its intake passed.
    if (!validators_.transfer.admittedSignatures().holds(uTx)) return nullptr;
    syncGuard_.annotated();
    const UTransactionRepo& pool = getURepository();
    return pool.database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) -> UPtr {
        // Confirmed meanwhile: add refuses it, in its own order.
        const auto standing = pool.standingOfHash(uTx.getHash());
        if (standing.confirmed || !standing.pendingId) return nullptr;
        return pool.findOneByHash(uTx.getHash());
    });
}

UTxService::UPtr UTxService::add(const UPtr& uTx, const Decimal& unconfirmedBalance, int64_t expectedNonce,
                                 const UPtr& replaced, std::optional<int64_t> senderPending, const Intake* early,
                                 const UTransactionRepo::HashStanding* known) {
    if (!uTx) throw std::invalid_argument("uTx must not be null");
    syncGuard_.annotated();
    // Admission's door is the transaction manager, which holds the write side across the pool's checks.
    chainLock_.requireWriteHeld("Pending pool admission");
    const UTransactionRepo& pool = getURepository();
    return pool.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) -> UPtr {
        const auto standing = known ? *known : pool.standingOfHash(uTx->getHash());
        if (standing.confirmed) throw CoreException("Transaction already handled");
        if (standing.pendingId) {
            if (auto pooled = pool.findOneByHash(uTx->getHash())) return pooled;
        }

        auto pending =
            senderPending
                ? *senderPending
                : static_cast<int64_t>(uTransactionRepo_.findAllBySenderAddress(uTx->getSenderAddress()).size());
        if (replaced) --pending;
        if (pending >= MAX_PENDING_PER_SENDER) {
            throw CoreException("Too many pending transactions from " + uTx->getSenderAddress() + " (max " +
                                std::to_string(MAX_PENDING_PER_SENDER) + ")");
        }
        // The index answers for the pool as this transaction sees it: with the admissions before this one in
        // its group.
        std::vector<UTransactionRepo::Key> evicted;
        if (!replaced && uTransactionRepo_.countOfKind(uTx->kind()) >= MAX_MEMPOOL_PER_TYPE) {
            const auto victim =
                uTransactionRepo_.evictionCandidate(uTx->kind(), uTx->getSenderAddress(), uTx->getFee());
            if (!victim) throw CoreException("Mempool is full");
            // The index keeps the victim under the newcomer's kind: only that kind table holds its row.
            evicted.push_back(UTransactionRepo::Key{*victim, {}, {}, 0, uTx->kind()});
            // On PostgreSQL the victim goes with the newcomer's write, a round trip less, where the newcomer's
            // checks cannot see it: those of transfers and tokens read nothing of the pool.
            const bool checksReadPool =
                uTx->kind() != TransactionKind::TRANSFER && uTx->kind() != TransactionKind::TOKEN;
            if (pool.database().dialect() != Dialect::POSTGRESQL || checksReadPool) {
                uTransactionRepo_.deleteKeys(evicted);
                evicted.clear();
            }
        }
        checkNew(*uTx, unconfirmedBalance, expectedNonce, early);
        if (replaced) uTransactionRepo_.remove(*replaced);
        // Through the family repository, whose pool index follows every write of the pending tables. The record's
        // write is admission's last statement: the commit goes with it.
        Database::endWithNextStatement();
        uTransactionRepo_.save(*uTx, evicted);

        // Peers hear of the record only once it is durable here; a rolled-back admission sends nothing.
        std::shared_ptr<const Message> message = MessageUtil::ofUTx(*uTx);
        NetworkApiService* network = &networkApiService_;
        Database::afterCommit([network, message] { network->broadcast(message); });
        return uTx;
    });
}

std::vector<UTxService::UPtr> UTxService::all() const {
    ReadGuard guard(chainLock_);
    return getURepository().findAll();
}

std::vector<UTxService::UPtr> UTxService::all(const AppPageRequest& pageRequest) const {
    ReadGuard guard(chainLock_);
    return getURepository().findAllByOrderByFeeDesc(pageRequest);
}

Page<UTxService::UPtr> UTxService::find(const AppPageRequest& pageRequest) const {
    return getURepository().findAll(pageRequest);
}

Page<UTxService::UPtr> UTxService::findBySenderAddress(const std::string& address,
                                                       const AppPageRequest& pageRequest) const {
    ReadGuard guard(chainLock_);
    return getURepository().findBySenderAddress(address, pageRequest);
}

std::vector<UTxService::UPtr> UTxService::findBySenderAddress(const std::string& address) const {
    ReadGuard guard(chainLock_);
    return getURepository().findAllBySenderAddress(address);
}

}  // namespace velmora
