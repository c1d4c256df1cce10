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

void UTxService::checkNew(const UnconfirmedTransaction& uTx, const Decimal& balance, int64_t nonce,
                          SignatureVerdict verdict) const {
    switch (uTx.kind()) {
        case TransactionKind::TRANSFER: {
            const auto& v = validators_.transfer;
            v.validate(TxUtil::of(static_cast<const UnconfirmedTransferTx&>(uTx)), v.checkNew(balance, nonce, verdict));
            return;
        }
        case TransactionKind::PROMOTER: {
            const auto& v = validators_.promoter;
            v.validate(TxUtil::of(static_cast<const UnconfirmedPromoterTx&>(uTx)), v.checkNew(balance, nonce, verdict));
            return;
        }
        case TransactionKind::EXIT_PROMOTER: {
            const auto& v = validators_.exitPromoter;
            v.validate(TxUtil::of(static_cast<const UnconfirmedExitPromoterTx&>(uTx)),
                       v.checkNew(balance, nonce, verdict));
            return;
        }
        case TransactionKind::SLASHING: {
            const auto& v = validators_.slashing;
            v.validate(TxUtil::of(static_cast<const UnconfirmedSlashingTx&>(uTx)), v.checkNew(balance, nonce, verdict));
            return;
        }
        case TransactionKind::TOKEN: {
            const auto& v = validators_.token;
            v.validate(TxUtil::of(static_cast<const UnconfirmedTokenTx&>(uTx)), v.checkNew(balance, nonce, verdict));
            return;
        }
        case TransactionKind::REWARD:
            break;
    }
    throw std::logic_error("Wrong type");
}

UTxService::UPtr UTxService::add(const UPtr& uTx, const Decimal& unconfirmedBalance, int64_t expectedNonce,
                                 const UPtr& replaced, std::optional<int64_t> senderPending,
                                 SignatureVerdict signatureVerdict) {
    if (!uTx) throw std::invalid_argument("uTx must not be null");
    syncGuard_.annotated();
    // Admission's door is the transaction manager, which holds the write side across the pool's checks.
    chainLock_.requireWriteHeld("Pending pool admission");
    const UTransactionRepo& pool = getURepository();
    return pool.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) -> UPtr {
        const auto standing = pool.standingOfHash(uTx->getHash());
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
        // The index answers for the committed pool, and nothing of this transaction has touched it yet.
        if (!replaced && uTransactionRepo_.countOfKind(uTx->kind()) >= MAX_MEMPOOL_PER_TYPE) {
            const auto victim =
                uTransactionRepo_.evictionCandidate(uTx->kind(), uTx->getSenderAddress(), uTx->getFee());
            if (!victim) throw CoreException("Mempool is full");
            uTransactionRepo_.deleteIds({*victim});
        }
        checkNew(*uTx, unconfirmedBalance, expectedNonce, signatureVerdict);
        if (replaced) uTransactionRepo_.remove(*replaced);
        // Through the family repository, whose pool index follows every write of the pending tables.
        uTransactionRepo_.save(*uTx);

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
