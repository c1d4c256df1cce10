#include "velmora/service/transaction/VelmoraTxManager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "velmora/component/core/StatePool.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/TransactionCost.h"
#include "velmora/service/transaction/TransactionOrder.h"
#include "velmora/service/transaction/WireForm.h"
#include "velmora/service/transaction/confirmed/ExitPromoterTxService.h"
#include "velmora/service/transaction/confirmed/PromoterTxService.h"
#include "velmora/service/transaction/confirmed/RewardTxService.h"
#include "velmora/service/transaction/confirmed/SlashingTxService.h"
#include "velmora/service/transaction/confirmed/TokenTxService.h"
#include "velmora/service/transaction/confirmed/TransferTxService.h"
#include "velmora/service/transaction/unconfirmed/UExitPromoterTxService.h"
#include "velmora/service/transaction/unconfirmed/UPromoterTxService.h"
#include "velmora/service/transaction/unconfirmed/USlashingTxService.h"
#include "velmora/service/transaction/unconfirmed/UTokenTxService.h"
#include "velmora/service/transaction/unconfirmed/UTransferTxService.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/Mutex.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("VelmoraTxManager"); }

template <class T>
std::vector<std::shared_ptr<T>> castAll(const std::vector<VelmoraTxManager::TxPtr>& txs) {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(txs.size());
    for (const auto& tx : txs) {
        if (auto typed = std::dynamic_pointer_cast<T>(tx)) out.push_back(std::move(typed));
    }
    return out;
}

template <class T>
std::shared_ptr<T> castOne(const VelmoraTxManager::TxPtr& tx, const std::string& hash) {
    auto typed = std::dynamic_pointer_cast<T>(tx);
    if (!typed) throw NotFoundException(NotFoundException::transactionMessage(hash));
    return typed;
}

// The fee as stored, in plain notation with at least its eight fractional digits.
std::string storedFee(const Decimal& fee) { return (fee.scale() < 8 ? fee.setScale(8) : fee).toPlainString(); }

// now - timestamp > ttl without overflowing: a timestamp far in the past is old, one far ahead never is.
bool olderThan(int64_t nowMs, int64_t timestamp, int64_t ttlMs) {
    int64_t age = 0;
    if (__builtin_sub_overflow(nowMs, timestamp, &age)) return timestamp < 0;
    return age > ttlMs;
}

int64_t plusCount(int64_t nonce, std::size_t count, const std::string& address) {
    int64_t out = 0;
    if (__builtin_add_overflow(nonce, static_cast<int64_t>(count), &out)) {
        throw std::overflow_error("nonce of " + address + " is exhausted");
    }
    return out;
}

}  // namespace

VelmoraTxManager::VelmoraTxManager(const TransactionRepo& transactionRepo, const UTransactionRepo& uTransactionRepo,
                                   const TransactionThroughput& transactionThroughput, Pools pools, Services services,
                                   StatePool& statePool, StateManager& stateManager, VelmoraLock& chainLock,
                                   const Clock& clock)
    : transactionRepo_(transactionRepo),
      uTransactionRepo_(uTransactionRepo),
      transactionThroughput_(transactionThroughput),
      pools_(pools),
      services_(services),
      statePool_(statePool),
      stateManager_(stateManager),
      chainLock_(chainLock),
      clock_(clock) {}

Database& VelmoraTxManager::database() const { return uTransactionRepo_.database(); }

// ---- Admission, nonce and cost

Decimal VelmoraTxManager::costOf(const UnconfirmedTransaction& uTx) { return TransactionCost::of(uTx); }

UTxService& VelmoraTxManager::poolOf(const UnconfirmedTransaction& uTx) const {
    switch (uTx.kind()) {
        case TransactionKind::PROMOTER:
            return pools_.promoter;
        case TransactionKind::EXIT_PROMOTER:
            return pools_.exitPromoter;
        case TransactionKind::TRANSFER:
            return pools_.transfer;
        case TransactionKind::SLASHING:
            return pools_.slashing;
        case TransactionKind::TOKEN:
            return pools_.token;
        case TransactionKind::REWARD:
            break;
    }
    throw std::logic_error("Wrong type");
}

namespace {
// Turns of the admission queue one thread takes the chain lock for before it hands the queue on.
constexpr int kTurnsPerThread = 8;
}  // namespace

struct VelmoraTxManager::Admission {
    const UPtr& uTx;
    UTxService& pool;
    // The intake checks that read neither the ledger nor the pool; a lone PostgreSQL admission works them out
    // while the server reads its sender's pool (see decide), every other before it queues.
    std::optional<UTxService::Intake> intake;
    UPtr result;
    std::exception_ptr error;
    bool done = false;  // under queueMutex_, as are the two below
    bool lead = false;  // handed the queue by the thread that admitted before
    std::condition_variable wake;
};

VelmoraTxManager::UPtr VelmoraTxManager::add(const UPtr& uTx) {
    if (!uTx) throw std::invalid_argument("uTx must not be null");
    // Judged and pooled as the peers will receive it, so that nothing is admitted here that they refuse.
    WireForm::normalise(*uTx);
    UTxService& pool = poolOf(*uTx);
    Database& db = database();
    const bool heldHere = chainLock_.isHeldByCurrentThread();
    // The chain lock comes before any transaction: a caller inside one of its own that does not hold the chain
    // lock yet would take it here, after its transaction began.
    if (Database::hasTransaction() && !heldHere) {
        throw std::logic_error("add must not run inside a transaction of the caller that does not hold the chain lock");
    }
    // SQLite has one writer: an admission begun under the caller's own read-write transaction would wait for
    // that transaction until the busy timeout. Refuse at once instead.
    if (db.dialect() == Dialect::SQLITE && Database::currentDatabase() == &db && !Database::currentIsReadOnly()) {
        throw std::logic_error("add must not run inside a read-write transaction of the caller");
    }
    // Passed on by every peer, a pooled transaction comes again and again: its answer is the pooled record.
    if (auto pooled = pool.pooledAgain(*uTx)) return pooled;
    // The intake checks that need nothing of the ledger or the pool (the signature's the costliest) are decided
    // before queueing for the write lock, so that admissions run them in parallel; their refusal is reported
    // only at their own place in the intake list. On PostgreSQL one that admits alone runs them during the round
    // trip of its pool read instead (see admitQueued).
    const bool later = db.dialect() == Dialect::POSTGRESQL && !heldHere;
    Admission own{uTx, pool, later ? std::nullopt : std::optional(pool.checkAhead(*uTx))};
    if (heldHere) {
        WriteGuard guard(chainLock_);  // re-entrant for a writer; a mere reader is refused here
        admit(own, false);
    } else {
        admitQueued(own);
    }
    if (own.error) std::rethrow_exception(own.error);
    return own.result;
}

void VelmoraTxManager::admitQueued(Admission& own) {
    UniqueLock lock(queueMutex_);
    if (!own.intake && admitting_) {
        // Another thread admits the queue: the checks run here, beside it, not under its lock. Otherwise this
        // thread admits alone (nobody admitting means nobody queued) and runs them during its pool read.
        lock.unlock();
        ensureIntake(own);
        lock.lock();
    }
    queue_.push_back(&own);
    if (admitting_) {
        lock.wait(own.wake, [&] { return own.done || own.lead; });
        if (own.done) return;
    }
    admitting_ = true;
    for (int turn = 1;; ++turn) {
        std::deque<Admission*> batch;
        batch.swap(queue_);
        lock.unlock();
        // Each caller is told as soon as its admission is decided: none waits for work done at the lock's
        // release (this thread's to do), nor for the admissions behind its own.
        const auto finish = [&](Admission& a) {
            lock.lock();
            a.done = true;
            if (&a != &own) a.wake.notify_one();
            lock.unlock();
        };
        std::size_t decided = 0;  // a caller told may be gone already
        try {
            WriteGuard guard(chainLock_);
            while (decided < batch.size()) {
                std::size_t end = groupEnd(batch, decided);
                if (end == decided + 1) {
                    admit(*batch[decided], true);
                } else {
                    end = admitGroup(batch, decided, end);
                }
                for (; decided < end; ++decided) finish(*batch[decided]);
            }
        } catch (...) {
            // The lock itself failed: every admission not decided fails with it.
            for (; decided < batch.size(); ++decided) {
                batch[decided]->error = std::current_exception();
                finish(*batch[decided]);
            }
        }
        lock.lock();
        if (queue_.empty()) {
            admitting_ = false;
            return;
        }
        // Another turn while nothing else waits for the chain lock (handing the queue over costs a thread's
        // wake-up), for a few turns only, so that this caller gets its answer.
        if (turn < kTurnsPerThread && chainLock_.queuedWriters() == 0 && chainLock_.queuedReaders() == 0) continue;
        queue_.front()->lead = true;
        queue_.front()->wake.notify_one();
        return;
    }
}

void VelmoraTxManager::admit(Admission& a, bool ownLock) noexcept {
    try {
        a.result = database().inTransaction(TxMode::REQUIRES_NEW, [&](soci::session&) { return decide(a, ownLock); });
    } catch (...) {
        a.error = std::current_exception();
    }
}

std::size_t VelmoraTxManager::groupEnd(const std::deque<Admission*>& batch, std::size_t from) const noexcept {
    // The size limit and eviction see the pool with the group's admissions before (see countOfKind), and on
    // SQLite each reads the rest of the pool after them: a group decides as with a commit after each.
    if (database().dialect() != Dialect::POSTGRESQL) return batch.size();
    std::size_t end = from + 1;
    try {
        // PostgreSQL reads the group's pools before any of its writes: only admissions that none before them in
        // the group can change the read of (another sender, another hash) join; one whose sender loses a record
        // to an eviction before it ends the group there (see admitGroup).
        std::unordered_set<std::string> senders{batch[from]->uTx->getSenderAddress()};
        std::unordered_set<std::string> hashes{batch[from]->uTx->getHash()};
        while (end < batch.size()) {
            const auto& uTx = *batch[end]->uTx;
            if (!senders.insert(uTx.getSenderAddress()).second || !hashes.insert(uTx.getHash()).second) break;
            ++end;
        }
    } catch (...) {
        // The admission itself meets the failure and reports it.
    }
    return end;
}

std::size_t VelmoraTxManager::admitGroup(const std::deque<Admission*>& batch, std::size_t from,
                                         std::size_t to) noexcept {
    const bool pg = database().dialect() == Dialect::POSTGRESQL;
    std::size_t end = to;      // where the group stopped
    std::vector<int64_t> ids;  // as they came: a failed group's writes may have set them
    for (std::size_t i = from; i < to; ++i) ids.push_back(batch[i]->uTx->getId());
    try {
        database().inTransaction(TxMode::REQUIRES_NEW, [&](soci::session&) {
            // On PostgreSQL the members' pool reads go in one round trip, and their writes wait for the commit.
            std::vector<UTransactionRepo::SenderPool> pools;
            if (pg) {
                Database::deferStatements();
                std::vector<UTransactionRepo::SenderPoolAsk> asks;
                for (std::size_t i = from; i < to; ++i) {
                    const auto& uTx = *batch[i]->uTx;
                    asks.push_back({uTx.getSenderAddress(), uTx.getNonce(), uTx.getHash(), uTx.kind(),
                                    AccountStateService::key(uTx.getSenderAddress())});
                }
                pools = uTransactionRepo_.senderPools(asks);
            }
            for (std::size_t i = from; i < to; ++i) {
                Admission& a = *batch[i];
                // Its pool was read before an eviction took one of its sender's records: it reads again in the
                // next group, as if those before it had committed.
                if (pg && i > from && uTransactionRepo_.erasedOwnOf(a.uTx->getSenderAddress())) {
                    end = i;
                    break;
                }
                try {
                    database().inSavepoint([&] { a.result = decide(a, true, pg ? &pools[i - from] : nullptr); });
                } catch (...) {
                    a.result = nullptr;
                    a.error = std::current_exception();
                }
            }
        });
    } catch (...) {
        if (pg) {
            // A failed statement ends a PostgreSQL transaction, whichever member it was of, and may surface in a
            // later member's or at the commit: nothing is stored, so each member is admitted again on its own.
            for (std::size_t i = from; i < end; ++i) {
                Admission& a = *batch[i];
                a.uTx->setId(ids[i - from]);
                a.result = nullptr;
                a.error = nullptr;
                admit(a, true);
            }
            return end;
        }
        // Nothing of the group is stored: its refusals stand, its admissions failed.
        for (std::size_t i = from; i < end; ++i) {
            if (batch[i]->error) continue;
            batch[i]->result = nullptr;
            batch[i]->error = std::current_exception();
        }
    }
    return end;
}

VelmoraTxManager::UPtr VelmoraTxManager::decide(Admission& a, bool ownLock, UTransactionRepo::SenderPool* read) {
    // The account row read with the pool's is served to this thread's reads of it (nonce, balance) for the
    // admission only; the store holds it so while the write lock is held. Only when this thread took the lock
    // itself: an enclosing holder may have a read-ahead of its own.
    struct ReadAheadScope {
        StatePool& pool;
        bool used = false;
        ~ReadAheadScope() {
            if (used) pool.clearReadAhead();
        }
    } scope{statePool_};
    const std::string& sender = a.uTx->getSenderAddress();
    const std::string accountKey = AccountStateService::key(sender);
    // The sender's pool as one aggregate row, with the hash's standing and the sender's account; the record is
    // built only for a replacement.
    UTransactionRepo::SenderPool pending;
    if (read != nullptr) {
        pending = std::move(*read);
    } else if (!a.intake && database().dialect() == Dialect::POSTGRESQL) {
        // The intake checks run while the read is on its round trip; the write then waits for the commit, as
        // in a group.
        Database::deferStatements();
        auto pools = uTransactionRepo_.senderPools(
            {{sender, a.uTx->getNonce(), a.uTx->getHash(), a.uTx->kind(), accountKey}}, [&] { ensureIntake(a); });
        pending = std::move(pools.front());
    } else {
        pending = uTransactionRepo_.senderPool(sender, a.uTx->getNonce(), a.uTx->getHash(), a.uTx->kind(), accountKey);
    }
    ensureIntake(a);
    if (ownLock && pending.account) {
        scope.used = true;
        statePool_.readAhead(StateKind::ACCOUNT, accountKey, *pending.account);
    }
    UPtr replaced;
    if (pending.twinHash) {
        replaced = uTransactionRepo_.findOneByHash(*pending.twinHash);
        if (!replaced) {
            throw DatabaseException("pending transaction " + *pending.twinHash + " vanished during admission");
        }
    }
    if (replaced && a.uTx->getFee().compareTo(replaced->getFee()) <= 0) {
        throw CoreException("A pending transaction with nonce " + std::to_string(replaced->getNonce()) +
                            " exists; a replacement must pay a higher fee than " + storedFee(replaced->getFee()));
    }
    // Costs add up: each is the fee plus the amount of the kinds that carry one (TransactionCost).
    Decimal balance = pending.fees.add(pending.amounts);
    if (replaced) balance = balance.subtract(costOf(*replaced));
    const int64_t nonce =
        replaced ? a.uTx->getNonce()
                 : plusCount(stateManager_.nonceByAddress(sender), static_cast<std::size_t>(pending.count), sender);
    return a.pool.add(a.uTx, balance, nonce, replaced, pending.count, &*a.intake, &pending.standing);
}

void VelmoraTxManager::ensureIntake(Admission& a) noexcept {
    if (!a.intake) a.intake = a.pool.checkAhead(*a.uTx);
}

VelmoraTxManager::UPtr VelmoraTxManager::addFromPeer(const UPtr& uTx) noexcept {
    const std::string hash = uTx ? uTx->getHash() : std::string();
    try {
        return add(uTx);
    } catch (const SynchronizationException& e) {
        logger()->debug("Peer transaction {} not taken while syncing: {}", hash, e.what());
    } catch (const ValidationException& e) {
        logger()->warn("Peer transaction {} refused: {}", hash, e.what());
    } catch (const CoreException& e) {
        logger()->debug("Peer transaction {} not admitted: {}", hash, e.what());
    } catch (const std::exception& e) {
        logger()->error("Peer transaction {} failed: {}", hash, e.what());
    } catch (...) {
        logger()->error("Peer transaction {} failed", hash);
    }
    return nullptr;
}

std::size_t VelmoraTxManager::queuedAdmissions() const {
    LockGuard lock(queueMutex_);
    return queue_.size();
}

int64_t VelmoraTxManager::expectedNonce(const std::string& senderAddress) const {
    ReadGuard guard(chainLock_);
    return database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        return plusCount(stateManager_.nonceByAddress(senderAddress),
                         uTransactionRepo_.findAllBySenderAddress(senderAddress).size(), senderAddress);
    });
}

Decimal VelmoraTxManager::unconfirmedBalanceBySenderAddress(const std::string& senderAddress) const {
    ReadGuard guard(chainLock_);
    Decimal total;
    for (const auto& p : uTransactionRepo_.spendingBySenderAddress(senderAddress)) {
        total = total.add(TransactionCost::of(p.kind, p.fee, p.amount));
    }
    return total;
}

// ---- Blocks

std::shared_ptr<RewardTx> VelmoraTxManager::createRewardTx(int64_t timestamp, int64_t height) const {
    return services_.reward.create(timestamp, height);
}

std::shared_ptr<RewardTx> VelmoraTxManager::createRewardTx(int64_t timestamp, int64_t height,
                                                           const std::string& promoterWallet) const {
    return services_.reward.create(timestamp, height, promoterWallet);
}

VelmoraTxManager::TxPtr VelmoraTxManager::commit(const TxPtr& tx, const Receipt* receipt) {
    if (!tx) throw std::invalid_argument("tx must not be null");
    switch (tx->kind()) {
        case TransactionKind::REWARD:
            return services_.reward.commit(std::static_pointer_cast<RewardTx>(tx), receipt);
        case TransactionKind::PROMOTER:
            return services_.promoter.commit(std::static_pointer_cast<PromoterTx>(tx), receipt);
        case TransactionKind::EXIT_PROMOTER:
            return services_.exitPromoter.commit(std::static_pointer_cast<ExitPromoterTx>(tx), receipt);
        case TransactionKind::TRANSFER:
            return services_.transfer.commit(std::static_pointer_cast<TransferTx>(tx), receipt);
        case TransactionKind::SLASHING:
            return services_.slashing.commit(std::static_pointer_cast<SlashingTx>(tx), receipt);
        case TransactionKind::TOKEN:
            return services_.token.commit(std::static_pointer_cast<TokenTx>(tx), receipt);
    }
    throw std::logic_error("Wrong type");
}

void VelmoraTxManager::commitAll(const std::vector<TxPtr>& txs) {
    TxService::storeAll(transactionRepo_, stateManager_, txs);
}

VelmoraTxManager::ReceiptPtr VelmoraTxManager::processTransaction(const TxPtr& tx, const std::string& promoterWallet,
                                                                  int64_t height) {
    switch (tx->kind()) {
        case TransactionKind::REWARD:
            return services_.reward.process(static_cast<const RewardTx&>(*tx), promoterWallet, height);
        case TransactionKind::PROMOTER:
            return services_.promoter.process(static_cast<const PromoterTx&>(*tx), promoterWallet);
        case TransactionKind::EXIT_PROMOTER:
            return services_.exitPromoter.process(static_cast<const ExitPromoterTx&>(*tx), promoterWallet);
        case TransactionKind::TRANSFER:
            return services_.transfer.process(static_cast<const TransferTx&>(*tx), promoterWallet);
        case TransactionKind::SLASHING:
            return services_.slashing.process(static_cast<const SlashingTx&>(*tx), promoterWallet, height);
        case TransactionKind::TOKEN:
            return services_.token.process(static_cast<const TokenTx&>(*tx), promoterWallet);
    }
    throw std::logic_error("Wrong type");
}

void VelmoraTxManager::readAheadFor(const std::vector<TxPtr>& transactions, const std::string& promoterWallet) {
    std::vector<std::string> accounts{promoterWallet};
    std::vector<std::string> promoters;
    for (const auto& tx : transactions) {
        accounts.push_back(tx->getSenderAddress());
        switch (tx->kind()) {
            case TransactionKind::TRANSFER:
                if (const auto& to = static_cast<const TransferTx&>(*tx).getRecipientAddress()) accounts.push_back(*to);
                break;
            case TransactionKind::REWARD:
                accounts.push_back(static_cast<const RewardTx&>(*tx).getRecipientAddress());
                break;
            case TransactionKind::PROMOTER:
                promoters.push_back(static_cast<const PromoterTx&>(*tx).getPromoterKey());
                break;
            case TransactionKind::EXIT_PROMOTER:
                promoters.push_back(static_cast<const ExitPromoterTx&>(*tx).getPromoterKey());
                break;
            case TransactionKind::SLASHING:
                promoters.push_back(static_cast<const SlashingTx&>(*tx).getOffenderPublicKey());
                break;
            case TransactionKind::TOKEN:
                break;
        }
    }
    stateManager_.readAhead(accounts, promoters);
}

std::vector<VelmoraTxManager::ReceiptPtr> VelmoraTxManager::processTransactions(const std::vector<TxPtr>& transactions,
                                                                                const std::string& promoterWallet,
                                                                                int64_t height) {
    for (const auto& tx : transactions) {
        if (!tx) throw std::invalid_argument("transactions must not hold null");
    }
    chainLock_.requireWriteHeld("Transaction execution");
    statePool_.clear();
    std::vector<TxPtr> ordered(transactions);
    TransactionOrder::sortForExecution(ordered);
    return database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        // The accounts and promoters the list names are read in one statement per kind instead of one each;
        // the read-ahead goes when the execution ends, on every way out.
        struct ReadAheadScope {
            StatePool& pool;
            ~ReadAheadScope() { pool.clearReadAhead(); }
        } scope{statePool_};
        readAheadFor(ordered, promoterWallet);
        // The write lock keeps every reader of the working set out until the records are hashed.
        StatePool::DeferredHashing hashing(statePool_);
        std::vector<ReceiptPtr> receipts;
        receipts.reserve(ordered.size());
        for (const auto& tx : ordered) {
            try {
                receipts.push_back(processTransaction(tx, promoterWallet, height));
            } catch (const ValidationException& e) {
                throw TransactionApplyException(tx, e);
            }
        }
        hashing.finish();
        return receipts;
    });
}

// ---- Removals

int32_t VelmoraTxManager::evictExpired(int64_t ttlMs) { return evictExpired(ttlMs, clock_.nowMillis()); }

int32_t VelmoraTxManager::evictExpired(int64_t ttlMs, int64_t nowMs) {
    WriteGuard guard(chainLock_);
    return database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) -> int32_t {
        const auto pool = uTransactionRepo_.findAll();
        std::unordered_map<std::string, int64_t> lowestExpired;
        for (const auto& tx : pool) {
            if (!olderThan(nowMs, tx->getTimestamp(), ttlMs)) continue;
            auto [it, fresh] = lowestExpired.emplace(tx->getSenderAddress(), tx->getNonce());
            if (!fresh) it->second = std::min(it->second, tx->getNonce());
        }
        if (lowestExpired.empty()) return 0;
        std::vector<UPtr> selected;
        for (const auto& tx : pool) {
            auto it = lowestExpired.find(tx->getSenderAddress());
            if (it != lowestExpired.end() && tx->getNonce() >= it->second) selected.push_back(tx);
        }
        uTransactionRepo_.deleteAll(selected);
        return static_cast<int32_t>(selected.size());
    });
}

void VelmoraTxManager::pruneStaleUnconfirmed(const std::vector<std::string>& senders) {
    chainLock_.requireWriteHeld("Pending pool pruning");
    database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        std::unordered_set<std::string> seen;
        std::vector<std::string> distinct;
        for (const auto& sender : senders) {
            if (seen.insert(sender).second) distinct.push_back(sender);
        }
        const auto committed = stateManager_.noncesByAddress(distinct);
        std::vector<std::pair<std::string, int64_t>> bounds;
        bounds.reserve(distinct.size());
        for (const auto& sender : distinct) bounds.emplace_back(sender, committed.at(sender));
        pruneStaleUnconfirmed(bounds);
    });
}

void VelmoraTxManager::pruneStaleUnconfirmed(const std::vector<std::pair<std::string, int64_t>>& senderNonces) {
    chainLock_.requireWriteHeld("Pending pool pruning");
    database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        // Only the pooled records below the bounds: the rest of the senders' pool is never read.
        uTransactionRepo_.deleteBelowNonce(senderNonces);
    });
}

void VelmoraTxManager::dropUnconfirmed(const std::string& hash) {
    chainLock_.requireWriteHeld("Pending pool removal");
    database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        if (auto pending = uTransactionRepo_.findOneByHash(hash)) uTransactionRepo_.remove(*pending);
    });
}

void VelmoraTxManager::deleteUnTx() {
    WriteGuard guard(chainLock_);
    database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { uTransactionRepo_.deleteAll(); });
}

void VelmoraTxManager::deleteBlockTransactions(const std::vector<int64_t>& blockHeights) {
    WriteGuard guard(chainLock_);
    database().inTransaction(TxMode::READ_WRITE,
                             [&](soci::session&) { transactionRepo_.deleteAllByBlockHeightIn(blockHeights); });
}

// ---- Counts

int64_t VelmoraTxManager::count() const { return transactionRepo_.count(); }

int64_t VelmoraTxManager::countByBlock(const MainBlock& block) const { return transactionRepo_.countByBlock(block); }

int64_t VelmoraTxManager::mempoolSize() const { return uTransactionRepo_.count(); }

Decimal VelmoraTxManager::producingPerSecond() const { return transactionThroughput_.getThroughput(); }

// ---- Confirmed queries

std::shared_ptr<TransferTx> VelmoraTxManager::transferTxByHash(const std::string& hash) const {
    return castOne<TransferTx>(services_.transfer.byHash(hash), hash);
}
std::shared_ptr<PromoterTx> VelmoraTxManager::promoterTxByHash(const std::string& hash) const {
    return castOne<PromoterTx>(services_.promoter.byHash(hash), hash);
}
std::shared_ptr<ExitPromoterTx> VelmoraTxManager::exitPromoterTxByHash(const std::string& hash) const {
    return castOne<ExitPromoterTx>(services_.exitPromoter.byHash(hash), hash);
}
std::shared_ptr<RewardTx> VelmoraTxManager::rewardTxByHash(const std::string& hash) const {
    return castOne<RewardTx>(services_.reward.byHash(hash), hash);
}
std::shared_ptr<SlashingTx> VelmoraTxManager::slashingTxByHash(const std::string& hash) const {
    return castOne<SlashingTx>(services_.slashing.byHash(hash), hash);
}
std::shared_ptr<TokenTx> VelmoraTxManager::tokenTxByHash(const std::string& hash) const {
    return castOne<TokenTx>(services_.token.byHash(hash), hash);
}

std::vector<std::shared_ptr<TransferTx>> VelmoraTxManager::transferTxByBlock(const MainBlock& block) const {
    return castAll<TransferTx>(services_.transfer.allByBlock(block));
}
std::vector<std::shared_ptr<PromoterTx>> VelmoraTxManager::promoterTxByBlock(const MainBlock& block) const {
    return castAll<PromoterTx>(services_.promoter.allByBlock(block));
}
std::vector<std::shared_ptr<ExitPromoterTx>> VelmoraTxManager::exitPromoterTxByBlock(const MainBlock& block) const {
    return castAll<ExitPromoterTx>(services_.exitPromoter.allByBlock(block));
}
std::vector<std::shared_ptr<SlashingTx>> VelmoraTxManager::slashingTxByBlock(const MainBlock& block) const {
    return castAll<SlashingTx>(services_.slashing.allByBlock(block));
}
std::shared_ptr<RewardTx> VelmoraTxManager::rewardTxByBlock(const MainBlock& block) const {
    return services_.reward.byBlock(block);
}

std::vector<std::shared_ptr<TransferTx>> VelmoraTxManager::transferTxByBlocks(const Blocks& blocks) const {
    return castAll<TransferTx>(services_.transfer.allByBlockIn(blocks));
}
std::vector<std::shared_ptr<PromoterTx>> VelmoraTxManager::promoterTxByBlocks(const Blocks& blocks) const {
    return castAll<PromoterTx>(services_.promoter.allByBlockIn(blocks));
}
std::vector<std::shared_ptr<ExitPromoterTx>> VelmoraTxManager::exitPromoterTxByBlocks(const Blocks& blocks) const {
    return castAll<ExitPromoterTx>(services_.exitPromoter.allByBlockIn(blocks));
}
std::vector<std::shared_ptr<RewardTx>> VelmoraTxManager::rewardTxByBlocks(const Blocks& blocks) const {
    return castAll<RewardTx>(services_.reward.allByBlockIn(blocks));
}
std::vector<std::shared_ptr<SlashingTx>> VelmoraTxManager::slashingTxByBlocks(const Blocks& blocks) const {
    return castAll<SlashingTx>(services_.slashing.allByBlockIn(blocks));
}
std::vector<std::shared_ptr<TokenTx>> VelmoraTxManager::tokenTxByBlocks(const Blocks& blocks) const {
    return castAll<TokenTx>(services_.token.allByBlockIn(blocks));
}

Page<VelmoraTxManager::TxPtr> VelmoraTxManager::rewardTx(const AppPageRequest& pageRequest) const {
    return services_.reward.all(pageRequest);
}
std::vector<VelmoraTxManager::TxPtr> VelmoraTxManager::rewardTxByRecipientAddress(const std::string& address) const {
    return services_.reward.allByRecipientAddress(address);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findRewardTxByRecipientAddress(
    const std::string& address, const AppPageRequest& pageRequest) const {
    return services_.reward.byRecipientAddress(address, pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findTransferTx(const AppPageRequest& pageRequest) const {
    return services_.transfer.find(pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findPromoterTx(const AppPageRequest& pageRequest) const {
    return services_.promoter.find(pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findExitPromoterTx(const AppPageRequest& pageRequest) const {
    return services_.exitPromoter.find(pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findTokenTx(const AppPageRequest& pageRequest) const {
    return services_.token.find(pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findBySenderAddressOrRecipientAddress(
    const std::string& address, const AppPageRequest& pageRequest) const {
    return services_.transfer.findBySenderAddressOrRecipientAddress(address, pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findPromoterTxByAddress(const std::string& address,
                                                                        const AppPageRequest& pageRequest) const {
    return services_.promoter.findBySenderAddress(address, pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findExitPromoterTxByAddress(const std::string& address,
                                                                            const AppPageRequest& pageRequest) const {
    return services_.exitPromoter.findBySenderAddress(address, pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findPromoterTxByNode(const std::string& promoterKey,
                                                                     const AppPageRequest& pageRequest) const {
    return services_.promoter.findByNodeKey(promoterKey, pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findPromoterTxByAddressAndNode(
    const std::string& address, const std::string& promoterKey, const AppPageRequest& pageRequest) const {
    return services_.promoter.findBySenderAddressAndNodeKey(address, promoterKey, pageRequest);
}
Page<VelmoraTxManager::TxPtr> VelmoraTxManager::findTokenTxByTokenId(const std::string& tokenId,
                                                                     const AppPageRequest& pageRequest) const {
    return services_.token.findByTokenId(tokenId, pageRequest);
}

// ---- Pending queries

Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnTransferTx(const AppPageRequest& pageRequest) const {
    return pools_.transfer.find(pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnconfirmedPromoterTx(const AppPageRequest& pageRequest) const {
    return pools_.promoter.find(pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnExitPromoterTx(const AppPageRequest& pageRequest) const {
    return pools_.exitPromoter.find(pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnTokenTx(const AppPageRequest& pageRequest) const {
    return pools_.token.find(pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnTransferTxByAddress(const std::string& address,
                                                                         const AppPageRequest& pageRequest) const {
    return pools_.transfer.getAllBySenderOrRecipientAddress(address, pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnPromoterTxByAddress(const std::string& address,
                                                                         const AppPageRequest& pageRequest) const {
    return pools_.promoter.findBySenderAddress(address, pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnExitPromoterTxByAddress(const std::string& address,
                                                                             const AppPageRequest& pageRequest) const {
    return pools_.exitPromoter.findBySenderAddress(address, pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnPromoterTxByNode(const std::string& promoterKey,
                                                                      const AppPageRequest& pageRequest) const {
    return pools_.promoter.findByNodeKey(promoterKey, pageRequest);
}
Page<VelmoraTxManager::UPtr> VelmoraTxManager::findUnPromoterTxByAddressAndNodeKey(
    const std::string& address, const std::string& promoterKey, const AppPageRequest& pageRequest) const {
    return pools_.promoter.findBySenderAddressAndNodeKey(address, promoterKey, pageRequest);
}

std::vector<VelmoraTxManager::UPtr> VelmoraTxManager::unTransferTx(const AppPageRequest& pageRequest) const {
    return pools_.transfer.all(pageRequest);
}
std::vector<VelmoraTxManager::UPtr> VelmoraTxManager::unPromoterTx(const AppPageRequest& pageRequest) const {
    return pools_.promoter.all(pageRequest);
}
std::vector<VelmoraTxManager::UPtr> VelmoraTxManager::unExitPromoterTx(const AppPageRequest& pageRequest) const {
    return pools_.exitPromoter.all(pageRequest);
}
std::vector<VelmoraTxManager::UPtr> VelmoraTxManager::unSlashingTx(const AppPageRequest& pageRequest) const {
    return pools_.slashing.all(pageRequest);
}
std::vector<VelmoraTxManager::UPtr> VelmoraTxManager::unTokenTx(const AppPageRequest& pageRequest) const {
    return pools_.token.all(pageRequest);
}

}  // namespace velmora
