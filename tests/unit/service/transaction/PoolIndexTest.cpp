/*
 * Checks an in-memory index of the pending pool against hand-worked answers and against the stored
 * rows. The PoolIndexRule tests drive UPoolIndex directly, first with small fixed pools and then
 * with random ones, where changes laid over an index must answer like changes applied to it.
 * PoolIndexTest writes through the transaction manager and the repositories, then works out from
 * findAll what the index should say. An unloaded index gives no answer at all, so the count or the
 * candidate has to be asked for, which loads it, before pruning is compared. Uncommitted changes
 * count only for the transaction that made them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "service/transaction/TxWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/repo/UExitPromoterTransactionRepo.h"
#include "velmora/repo/UPoolIndex.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using Entry = UPoolIndex::Entry;
constexpr auto kTransfer = TransactionKind::TRANSFER;
constexpr auto kExit = TransactionKind::EXIT_PROMOTER;

// Takes the fee as text, so a case can spell equal amounts in different ways, such as "0.20" and
// "0.2".
Entry entry(int64_t id, const std::string& sender, int64_t nonce, const char* fee, TransactionKind kind = kTransfer) {
    return {id, kind, sender, nonce, Decimal::parse(fee)};
}

// The rule under test: take the highest-nonce row of each sender of the same kind, leave out the
// newcomer's own sender, and pick the cheapest of these if it is strictly cheaper than the
// newcomer's fee. For example, with a at 0.1 (nonce 0) and 0.4 (nonce 1) and b at 0.3, a stands at
// 0.4, so a newcomer paying 0.5 displaces b's row 3 although a's row 1 has the lowest fee.
TEST(PoolIndexRule, TheEvictionCandidate) {
    struct Case {
        const char* name;
        std::vector<Entry> pool;
        std::string sender;
        const char* fee;
        // Empty means that the loaded pool has no row to give up, which is a valid answer and
        // differs from an index that cannot answer.
        std::optional<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"empty pool", {}, "n", "1", std::nullopt},
        {"the cheapest other sender", {entry(1, "a", 0, "0.3"), entry(2, "b", 0, "0.2")}, "n", "0.5", 2},
        {"strictly cheaper only", {entry(1, "a", 0, "0.5")}, "n", "0.5", std::nullopt},
        {"the newcomer's own sender never", {entry(1, "n", 0, "0.1"), entry(2, "a", 0, "0.4")}, "n", "0.5", 2},
        {"only the own sender", {entry(1, "n", 0, "0.1")}, "n", "0.5", std::nullopt},
        {"per sender its highest nonce counts",
         {entry(1, "a", 0, "0.1"), entry(2, "a", 1, "0.4"), entry(3, "b", 0, "0.3")},
         "n",
         "0.5",
         3},
        {"the highest nonce even when stored first", {entry(5, "a", 2, "0.2"), entry(6, "a", 1, "0.1")}, "n", "0.5", 5},
        {"equal nonces: the lower id", {entry(7, "a", 1, "0.2"), entry(4, "a", 1, "0.2")}, "n", "0.5", 4},
        {"equal fees: the sender pooled first",
         {entry(10, "b", 0, "0.2"), entry(3, "a", 0, "0.4"), entry(11, "a", 1, "0.2")},
         "n",
         "0.5",
         11},
        {"fees compare by value", {entry(1, "a", 0, "0.20"), entry(2, "b", 0, "0.2")}, "n", "0.200000001", 1},
        {"other kinds are another pool", {entry(1, "a", 0, "0.01", kExit)}, "n", "0.5", std::nullopt},
    };
    for (const auto& c : cases) {
        UPoolIndex index;
        // The result is an optional inside an optional. The outer one is empty while the index is
        // unloaded; the inner one is empty when no row qualifies. The outer level must therefore
        // be checked before the inner value is compared.
        EXPECT_FALSE(index.evictionCandidate(kTransfer, c.sender, Decimal::parse(c.fee))) << "unloaded: " << c.name;
        index.load(c.pool);
        const auto found = index.evictionCandidate(kTransfer, c.sender, Decimal::parse(c.fee));
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(*found, c.expected) << c.name;
    }
}

// Follows one pool through each kind of change. Row 3 hides row 1 because both belong to a and 3
// has the higher nonce, so erasing 3 must bring row 1 back as a's candidate: the index has to keep
// the covered rows, not just the top one of each sender.
TEST(PoolIndexRule, ChangesMoveTheCandidateAndTheCount) {
    UPoolIndex index;
    index.insert({entry(1, "a", 0, "0.1")});  // not loaded: ignored
    EXPECT_FALSE(index.count(kTransfer));
    index.load({entry(1, "a", 0, "0.1"), entry(2, "b", 0, "0.2"), entry(3, "a", 1, "0.3")});
    EXPECT_EQ(index.count(kTransfer), 3);
    EXPECT_EQ(index.evictionCandidate(kTransfer, "n", Decimal::parse("1")), std::optional<int64_t>(2));
    // Id 99 is not in the pool; erasing an unknown id must change nothing and must not stop id 2
    // from going.
    index.erase({2, 99});
    EXPECT_EQ(index.evictionCandidate(kTransfer, "n", Decimal::parse("1")), std::optional<int64_t>(3));
    // Inserting a held id replaces its row. The count stays at 2 (rows 1 and 3), and the limit of
    // 0.06 below proves that the new fee of 0.05 is in use, since the old fee of 0.3 would give no
    // candidate.
    index.insert({entry(3, "a", 1, "0.05"), entry(3, "a", 1, "0.05")});  // an overwrite, applied twice
    EXPECT_EQ(index.count(kTransfer), 2);
    EXPECT_EQ(index.evictionCandidate(kTransfer, "n", Decimal::parse("0.06")), std::optional<int64_t>(3));
    index.erase({3});
    EXPECT_EQ(index.evictionCandidate(kTransfer, "n", Decimal::parse("1")), std::optional<int64_t>(1));
    // Clearing leaves a loaded index that knows the pool is empty, so the count is 0. Invalidating
    // makes it unloaded, so there is no count.
    index.clear();
    EXPECT_EQ(index.count(kTransfer), 0);
    index.invalidate();
    EXPECT_FALSE(index.count(kTransfer));
}

// An open transaction's changes laid over the index answer as the index would once they are applied: random
// pools of few senders (so that changes meet the same senders) and random runs of writes and deletes.
TEST(PoolIndexRule, PendingChangesAnswerAsIfApplied) {
    // The fixed seed lets a failing round be run again with the same build. Four nonces, five
    // senders and a fee list in which 0.02 and 0.020 are equal in value make ties on nonce and fee
    // frequent, and those are where the tie rules matter.
    std::mt19937 random(7);
    const std::vector<std::string> senders = {"a", "b", "c", "d", "n"};
    const std::vector<const char*> fees = {"0.01", "0.02", "0.03", "0.020"};
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto someEntry = [&](int64_t id) {
        return entry(id, senders[pick(senders.size())], static_cast<int64_t>(pick(4)), fees[pick(fees.size())],
                     pick(5) == 0 ? kExit : kTransfer);
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<Entry> pool;
        int64_t nextId = 1;
        for (std::size_t i = 0, n = pick(12); i < n; ++i) pool.push_back(someEntry(nextId++));
        UPoolIndex index;
        index.load(pool);
        UPoolIndex applied;
        applied.load(pool);
        // Each change is a write of new rows, an overwrite of a held one, or a delete of held, new or unknown ids.
        std::vector<std::vector<Entry>> inserts;
        std::vector<std::vector<int64_t>> erases;
        // Keeps the sequence of writes and deletes, since a write and a delete of the same id give
        // different results in the other order. Positions are stored instead of pointers because
        // inserts and erases still grow and may move their elements; the pointers are taken below,
        // once both are complete.
        std::vector<std::pair<bool, std::size_t>> order;
        for (std::size_t c = 0, n = 1 + pick(6); c < n; ++c) {
            if (pick(2) == 0) {
                std::vector<Entry> rows;
                for (std::size_t i = 0, m = 1 + pick(2); i < m; ++i) {
                    // About one row in four reuses an id handed out earlier, if there is one: with
                    // nextId at 5 it draws from 1 to 4. The reused row can change sender, nonce,
                    // fee and kind at once, and it may have been deleted before, which makes the
                    // write a fresh insert.
                    rows.push_back(someEntry(pick(4) == 0 && nextId > 1
                                                 ? 1 + static_cast<int64_t>(pick(static_cast<std::size_t>(nextId - 1)))
                                                 : nextId++));
                }
                applied.insert(rows);
                inserts.push_back(std::move(rows));
                order.emplace_back(true, inserts.size() - 1);
            } else {
                std::vector<int64_t> ids;
                // Draws from 1 to nextId + 1. With nextId at 5 that includes 5 and 6, which no row
                // has had yet, so a delete may name an unknown id or come before the write that
                // later uses the id.
                for (std::size_t i = 0, m = 1 + pick(2); i < m; ++i)
                    ids.push_back(1 + static_cast<int64_t>(pick(static_cast<std::size_t>(nextId + 1))));
                applied.erase(ids);
                erases.push_back(std::move(ids));
                order.emplace_back(false, erases.size() - 1);
            }
        }
        std::vector<UPoolIndex::Change> pending;
        for (const auto& [isInsert, at] : order) {
            pending.push_back(isInsert ? UPoolIndex::Change{&inserts[at], nullptr}
                                       : UPoolIndex::Change{nullptr, &erases[at]});
        }
        for (const auto kind : {kTransfer, kExit}) {
            EXPECT_EQ(index.count(kind, pending), applied.count(kind)) << "round " << round;
            for (const auto& sender : senders) {
                // The limits surround the pool's fees: 0.015 leaves only 0.01 cheaper, 0.02 tests
                // that an equal fee does not qualify, 0.025 also lets in 0.02, and 1 lets in every
                // fee.
                for (const char* fee : {"0.015", "0.025", "0.02", "1"}) {
                    EXPECT_EQ(index.evictionCandidate(kind, sender, Decimal::parse(fee), pending),
                              applied.evictionCandidate(kind, sender, Decimal::parse(fee)))
                        << "round " << round << " " << sender << " " << fee;
                }
            }
        }
        // The same changes over an index that holds them already (loaded while they were open).
        EXPECT_EQ(applied.count(kTransfer, pending), applied.count(kTransfer)) << "round " << round;
        // Replaying changes that are already held must be harmless, because the last change to
        // each id decides its state: a row written and then deleted is written and deleted again,
        // and ends up absent as before.
        EXPECT_EQ(applied.evictionCandidate(kTransfer, "n", Decimal::parse("1"), pending),
                  applied.evictionCandidate(kTransfer, "n", Decimal::parse("1")))
            << "round " << round;
    }
}

// The index against the table, after every path that writes the pending pool.
class PoolIndexTest : public test::TxWorld {
protected:
    // The rule read straight off the stored rows.
    std::optional<int64_t> fromTable(TransactionKind kind, const std::string& sender, const Decimal& fee) {
        auto pool = uRepo->findAll();
        // Id order matters for both ties. Each sender gets its place in latest from its lowest id,
        // and of two rows with the same nonce the lower id is met first and stays, because only a
        // strictly greater nonce replaces it.
        std::sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) { return a->getId() < b->getId(); });
        std::vector<UTransactionRepo::Ptr> latest;
        std::map<std::string, std::size_t> slot;
        for (auto& tx : pool) {
            if (tx->kind() != kind || tx->getSenderAddress() == sender) continue;
            auto [it, fresh] = slot.emplace(tx->getSenderAddress(), latest.size());
            if (fresh) {
                latest.push_back(tx);
            } else if (tx->getNonce() > latest[it->second]->getNonce()) {
                // Replaces the row but keeps the sender's place. With b at id 10 and a at ids 3
                // and 11, a stays ahead of b, so on equal fees the strict comparison below settles
                // on a's row 11.
                latest[it->second] = tx;
            }
        }
        UTransactionRepo::Ptr cheapest;
        for (auto& tx : latest)
            if (!cheapest || tx->getFee().compareTo(cheapest->getFee()) < 0) cheapest = tx;
        if (!cheapest || cheapest->getFee().compareTo(fee) >= 0) return std::nullopt;
        return cheapest->getId();
    }
    // What pruning would take from the index, against the table's rows below the same bounds.
    void expectPruningInStep(const std::string& step) {
        // The bounds cover a sender named twice with different limits and one with no rows. For
        // 0xq the higher limit of 3 takes in all that the limit of 1 does.
        const std::vector<std::pair<std::string, int64_t>> bounds = {{alice.address, 1}, {"0xp", 2}, {"0xq", 1},
                                                                     {"0xq", 3},         {"0xr", 1}, {"0xnobody", 9}};
        std::vector<std::pair<int64_t, TransactionKind>> stored;
        for (const auto& key : uRepo->keysBelowNonce(bounds)) stored.emplace_back(key.id, key.kind);
        auto indexed = uRepo->indexedBelowNonce(bounds);
        // There is no answer while the index is unloaded or while the calling transaction has
        // written to the pool, so this check belongs after a load and outside such a transaction.
        ASSERT_TRUE(indexed) << step;
        std::sort(stored.begin(), stored.end());
        stored.erase(std::unique(stored.begin(), stored.end()), stored.end());  // a sender named twice
        // Only sorted, not freed of duplicates: the index itself must name each row once even when
        // two bounds of one sender match it.
        std::sort(indexed->begin(), indexed->end());
        EXPECT_EQ(*indexed, stored) << step;
    }
    // The count and the eviction candidate against the table, as the calling thread's transaction sees both.
    void expectSeenInStep(const std::string& step) {
        for (auto kind : {kTransfer, kExit}) {
            int64_t stored = 0;
            for (const auto& tx : uRepo->findAll()) stored += tx->kind() == kind ? 1 : 0;
            EXPECT_EQ(uRepo->countOfKind(kind), stored) << step;
            for (const char* fee : {"0.015", "0.025", "1"}) {
                for (const std::string& sender : {alice.address, std::string("0xp"), std::string("0xq")}) {
                    EXPECT_EQ(uRepo->evictionCandidate(kind, sender, Decimal::parse(fee)),
                              fromTable(kind, sender, Decimal::parse(fee)))
                        << step << " " << fee << " " << sender;
                }
            }
        }
    }
    void expectInStep(const std::string& step) {
        // Has to run first, because reading the count loads the index if it is not loaded, and the
        // pruning check then needs it loaded.
        expectSeenInStep(step);
        expectPruningInStep(step);
        // A one-kind fee page, as block building reads it, against the table's records in that order.
        std::vector<int64_t> byFee;
        {
            auto all = uRepo->findAll();
            std::erase_if(all, [](const auto& tx) { return tx->kind() != kTransfer; });
            // Highest fee first, and the lower id first among equal fees, which matches the
            // ascending id sort passed to the page request.
            std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
                const int c = a->getFee().compareTo(b->getFee());
                return c != 0 ? c > 0 : a->getId() < b->getId();
            });
            for (const auto& tx : all) byFee.push_back(tx->getId());
        }
        for (int32_t page = 0; page < 3; ++page) {
            std::vector<int64_t> read;
            for (const auto& tx : ledger->uTransferTransactionRepo->findAllByOrderByFeeDesc(
                     AppPageRequest(page, 2, {"id"}, SortDirection::ASC)))
                read.push_back(tx->getId());
            // Both ends are clamped to the list, so a page past the end expects nothing. With
            // three rows, page 1 holds the third row alone, and page 2 starts and ends at 3.
            const auto from = std::min<std::size_t>(byFee.size(), static_cast<std::size_t>(page) * 2);
            const std::vector<int64_t> expected(
                byFee.begin() + static_cast<std::ptrdiff_t>(from),
                byFee.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(byFee.size(), from + 2)));
            EXPECT_EQ(read, expected) << step << " fee page " << page;
        }
    }
    // Builds a row to be saved straight through a repository, past the manager's admission, with
    // placeholder signature fields. A timestamp of 0 stands for the current time, and the running
    // number gives each row its own hash.
    UTransactionRepo::Ptr raw(const std::string& sender, int64_t nonce, const char* fee, int64_t timestamp = 0,
                              bool exit = false) {
        const std::string hash = "raw" + std::to_string(++seq);
        UTransactionRepo::Ptr tx;
        if (exit) {
            tx = std::make_shared<UnconfirmedExitPromoterTx>(timestamp ? timestamp : ledger->clock->nowMillis(),
                                                             Decimal::parse(fee), sender, hash, "s", "pk", "02ab");
        } else {
            tx = std::make_shared<UnconfirmedTransferTx>(
                timestamp ? timestamp : ledger->clock->nowMillis(), Decimal::parse(fee), sender, hash, "s", "pk",
                Decimal::parse("1"), "0xcccc000000000000000000000000000000000003");
        }
        tx->setNonce(nonce);
        return tx;
    }
    std::shared_ptr<UnconfirmedTransferTx> signedTransfer(int64_t nonce, const char* fee) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(ledger->clock->nowMillis(), Decimal::parse(fee),
                                                          alice.address, "", "", "", Decimal::parse("1"),
                                                          "0xcccc000000000000000000000000000000000003");
        // Set before signing, because signPending derives the hash from the record's bytes as they
        // are at that moment and then signs that hash.
        tx->setNonce(nonce);
        test::signPending(alice, *ledger->chainSpec, *tx);
        return tx;
    }

    test::Signer alice{31};
    int seq = 0;
};

// Runs the pool through loading, admission, replacement, rollback, expiry, pruning, dropping,
// confirmation and emptying, and compares the index with the table after each. The steps build on
// one another, so the rows left by one decide what the next can remove.
TEST_P(PoolIndexTest, FollowsEveryWriteOnceItCommits) {
    store(account(alice.address, "100"), account("0xp", "1", 1));
    const int64_t now = ledger->clock->nowMillis();
    std::vector<UTransactionRepo::Ptr> rows = {raw("0xp", 0, "0.02"), raw("0xq", 0, "0.01"), raw("0xp", 1, "0.01"),
                                               raw("0xq", 1, "0.02", now - 10'000'000), raw("0xq", 0, "0.01", 0, true)};
    uRepo->saveAll(rows);
    expectInStep("loaded");

    auto first = signedTransfer(0, "0.01");
    txManager->add(first);
    expectInStep("admission");
    // Same sender and nonce as the first transfer but a higher fee, so it takes that transfer's
    // place.
    txManager->add(signedTransfer(0, "0.02"));
    expectInStep("replacement");

    // Both writes are undone by the exception. An index that took them in before the commit would
    // now lack rows[0] and hold a row for 0xr that the table does not have.
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session&) {
                                        uRepo->deleteIds({rows[0]->getId()});
                                        uRepo->save(*raw("0xr", 0, "0.001"));
                                        throw std::runtime_error("rolled back");
                                    }),
                 std::runtime_error);
    expectInStep("rolled back");

    // Only the 0xq row dated 10,000,000 before now is older than the limit of 5,000,000, hence the
    // result of 1.
    EXPECT_EQ(txManager->evictExpired(5'000'000, now), 1);
    expectInStep("expiry");
    {
        // Pruning, dropping and committing are called with the chain's write lock held; the braces
        // release it before the comparison.
        WriteGuard write(*ledger->chainLock);
        txManager->pruneStaleUnconfirmed({"0xp"});
    }
    expectInStep("pruning");
    {
        WriteGuard write(*ledger->chainLock);
        txManager->dropUnconfirmed(rows[2]->getHash());
    }
    expectInStep("dropping");

    auto block = storedBlock(1);
    auto pooled = uRepo->findAll();
    ASSERT_FALSE(pooled.empty());
    // The cast throws std::bad_cast unless the first row is a transfer, and an exit row is still
    // in the pool here, so the step depends on what findAll returns first. The reference points
    // into a record owned by pooled, which must outlive it.
    const auto& twin = dynamic_cast<const UnconfirmedTransferTx&>(*pooled.front());
    auto confirmed = std::make_shared<TransferTx>(twin.getTimestamp(), twin.getFee(), twin.getSenderAddress(),
                                                  twin.getHash(), twin.getSignature(), twin.getPublicKey(),
                                                  twin.getAmount(), twin.getRecipientAddress(), std::nullopt, block);
    confirmed->setNonce(twin.getNonce());
    {
        WriteGuard write(*ledger->chainLock);
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { txManager->commit(confirmed); });
    }
    EXPECT_EQ(uRepo->findOneByHash(twin.getHash()), nullptr);
    expectInStep("confirmation");

    txManager->deleteUnTx();
    expectInStep("emptying");
    uRepo->save(*raw("0xq", 3, "0.01"));
    expectInStep("after emptying");

    // The kind repositories of the ledger write into the same index.
    ledger->uTransferTransactionRepo->saveAll({raw("0xq", 0, "0.01"), raw("0xr", 0, "0.02")});
    ledger->uExitPromoterTransactionRepo->save(*raw("0xp", 1, "0.01", 0, true));
    expectInStep("kind repository");
    ledger->uExitPromoterTransactionRepo->deleteAll();
    expectInStep("kind emptied");

    // A node that starts again loads the index from the table.
    UTransactionRepo restarted(db());
    // The order of these three lines is the point: a new repository has no index yet, the count
    // loads it, and then the pruning query answers. It finds the 0xq rows with nonces 3 and 0; the
    // 0xr row is not asked for.
    EXPECT_FALSE(restarted.indexedBelowNonce({{"0xq", 9}}));
    EXPECT_EQ(restarted.countOfKind(kTransfer), uRepo->countOfKind(kTransfer));
    EXPECT_EQ(restarted.indexedBelowNonce({{"0xq", 9}})->size(), 2u);
}

TEST_P(PoolIndexTest, PruningReadsTheTableWhileAPoolWriteIsOpen) {
    store(account("0xq", "1", 2));
    auto early = raw("0xq", 0, "0.01");
    uRepo->save(*early);
    // Also loads the index, so the missing answer inside the transaction below comes from the open
    // write and not from an index that was never loaded.
    ASSERT_EQ(uRepo->countOfKind(kTransfer), 1);
    WriteGuard write(*ledger->chainLock);
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        auto late = raw("0xq", 1, "0.01");
        uRepo->save(*late);
        // The index does not hold this transaction's row yet: pruning must find it in the table.
        EXPECT_FALSE(uRepo->indexedBelowNonce({{"0xq", 2}}));
        // The account of 0xq is stored with 2, so nonces 0 and 1 are both stale: the committed row
        // and the one written in this transaction must go together.
        txManager->pruneStaleUnconfirmed({"0xq"});
        EXPECT_EQ(uRepo->findOneByHash(late->getHash()), nullptr);
    });
    EXPECT_EQ(uRepo->count(), 0);
    expectInStep("pruned in the writing transaction");

    // An index loaded inside a transaction that wrote to the pool is dropped when that transaction rolls back.
    uRepo->save(*raw("0xq", 5, "0.01"));
    UTransactionRepo fresh(db());  // not loaded yet
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session&) {
                                        fresh.save(*raw("0xq", 6, "0.01"));
                                        // Loads the index while the uncommitted row is visible,
                                        // giving 2. If that index survived the rollback, it would
                                        // go on counting the row with nonce 6, which is no longer
                                        // in the table.
                                        EXPECT_EQ(fresh.countOfKind(kTransfer), 2);
                                        throw std::runtime_error("rolled back");
                                    }),
                 std::runtime_error);
    EXPECT_FALSE(fresh.indexedBelowNonce({{"0xq", 9}}));
    EXPECT_EQ(fresh.countOfKind(kTransfer), 1);
    EXPECT_EQ(fresh.indexedBelowNonce({{"0xq", 9}})->size(), 1u);
}

// Inside a transaction that wrote to the pool, the count and the eviction candidate take its writes in (as queued
// admissions that share a transaction need), without those of a savepoint undone; other threads see the pool as
// committed.
TEST_P(PoolIndexTest, AWritingTransactionSeesItsOwnChanges) {
    std::vector<UTransactionRepo::Ptr> rows = {raw("0xp", 0, "0.02"), raw("0xq", 0, "0.01"), raw("0xq", 1, "0.012"),
                                               raw("0xq", 0, "0.01", 0, true)};
    uRepo->saveAll(rows);
    expectInStep("committed");
    // Counts from a second thread, which is outside the caller's transaction. The thread is joined
    // before seen is read, and -1 can't be mistaken for a real count.
    const auto committedCount = [&] {
        int64_t seen = -1;
        std::jthread([&] { seen = uRepo->countOfKind(kTransfer); }).join();
        return seen;
    };
    WriteGuard write(*ledger->chainLock);
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        uRepo->deleteKeys({UTransactionRepo::Key{rows[2]->getId(), {}, {}, 0, kTransfer}});
        uRepo->save(*raw("0xq", 1, "0.03"));
        uRepo->save(*raw("0xr", 0, "0.005"), {UTransactionRepo::Key{rows[0]->getId(), {}, {}, 0, kTransfer}});
        expectSeenInStep("written");
        // The exception undoes the savepoint only, and the outer transaction goes on. The pending
        // changes must shrink back to those made before the savepoint, keeping the earlier delete
        // and saves.
        EXPECT_THROW(db().inSavepoint([&] {
            uRepo->deleteIds({rows[1]->getId()});
            uRepo->save(*raw("0xp", 1, "0.001"));
            uRepo->save(*raw("0xs", 0, "0.001", 0, true));
            expectSeenInStep("in the savepoint");
            throw std::runtime_error("undone");
        }),
                     std::runtime_error);
        expectSeenInStep("savepoint undone");
        EXPECT_EQ(committedCount(), 3);
        ledger->uExitPromoterTransactionRepo->save(*raw("0xp", 2, "0.001", 0, true));
        expectSeenInStep("through a kind repository");
        uRepo->deleteAll();
        uRepo->save(*raw("0xq", 5, "0.01"));
        expectSeenInStep("emptied");
        // The writer now sees a single transfer, while the other thread must still count the three
        // committed ones, so emptying the pool may not touch the shared index before the commit.
        EXPECT_EQ(committedCount(), 3);
    });
    // The full check, with pruning, is possible again only now that no pool write is open.
    expectInStep("committed again");
}

// GoogleTest runs TEST_P cases only for a suite that has been instantiated with parameters.
VELMORA_INSTANTIATE_DB_TEST(PoolIndexTest);

}  // namespace
}  // namespace velmora
