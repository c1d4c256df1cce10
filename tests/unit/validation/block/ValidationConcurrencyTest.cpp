/*
 * Runs full block validation while other threads add transactions to the pool, and expects each
 * verdict to stay as it was. The fixture prepares one acceptable block and one with foreign
 * account states, both on the same previous block, plus funded senders for the admissions. One
 * test repeats both verdicts under load. The other turns the clock into a hook: validation reads
 * the time, the hook starts an admission from there, and the test then looks at how the chain lock
 * orders the two.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "validation/block/BlockWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Live validation with re-execution against pool admissions on one ledger, on both dialects.
class ValidationConcurrencyTest : public test::BlockWorld {
protected:
    // A base set-up that was skipped or failed leaves the members below unset, hence the early
    // return. The clock is read once and the value shared, so the blocks and the pending transfers
    // carry the same time.
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        now = L().clock->nowMillis();
        previous = test::previousBlock(40, now - 15000, std::string(64, '7'));
        // Signers 31, 32 and 33 get 1000 each, far more than the six small transfers that each of
        // them sends.
        for (int i = 0; i < kAdmitters; ++i) {
            admitters.emplace_back(static_cast<uint8_t>(31 + i));
            store(account(admitters.back().address, "1000"));
        }
        good = build(*previous, *previous,
                     {transfer(alice, 0, "10", bob.address, now), transfer(alice, 1, "5", bob.address, now)}, now);
        // Roots, signatures and balances all hold; only executing it again shows that its states are not its own.
        forged = build(*previous, *previous,
                       {transfer(alice, 0, "10", bob.address, now), transfer(alice, 1, "5", bob.address, now)}, now);
        // The first transfer moves 7 instead of 10, so bob receives 12 here and 15 in the forged
        // block, and the two state lists differ.
        auto other = build(*previous, *previous,
                           {transfer(alice, 0, "7", bob.address, now), transfer(alice, 1, "5", bob.address, now)}, now);
        // The order matters: the state root is computed over the borrowed list, and the signature
        // is made last. Otherwise an earlier check would refuse the block and its re-execution
        // would go untested.
        forged->setAccountStateList(other->getAccountStateList());
        forged->setStateMerkleHash(stateRoot(*forged, *previous));
        test::signBlock(*forged, producer);
    }
    // A test that stops at a failed assertion does not reach its own clock reset, so the system
    // clock is put back here as well.
    void TearDown() override {
        if (ledger) L().clock->useSystem();
        BlockWorld::TearDown();
    }

    std::string validate(const MainBlock& block) {
        return outcome(validator->checkFull(), block, *previous, *previous, true);
    }
    // Also runs on the admission threads. It takes the time from the member rather than the clock,
    // and signs last, when the nonce is already in place.
    VelmoraTxManager::UPtr pendingTransfer(const test::Signer& from, int64_t nonce) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(now, Decimal::parse("0.01"), from.address, "", "", "",
                                                          Decimal::parse("1"), bob.address);
        tx->setNonce(nonce);
        from.sign(*tx, chain());
        return tx;
    }
    // Polls until the condition holds or the time is up.
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    static constexpr int kAdmitters = 3;
    // Counted per thread: 3 threads with 6 admissions each give 18 in total.
    static constexpr int kAdmissions = 6;
    static constexpr int kValidations = 8;

    int64_t now = 0;
    std::shared_ptr<MainBlock> previous;
    std::shared_ptr<MainBlock> good;
    std::shared_ptr<MainBlock> forged;
    std::deque<test::Signer> admitters;
};

TEST_P(ValidationConcurrencyTest, VerdictsHoldWhileAdmissionsRun) {
    const std::string refused = BlockValidator::refusal("Invalid block states in block: height #", *forged);
    // Both verdicts are fixed first without competition, so a later difference comes from the
    // admissions.
    ASSERT_EQ(validate(*good), "accepted");
    ASSERT_EQ(validate(*forged), refused);

    std::atomic<int> started{0};
    std::atomic<int> admitted{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAdmitters; ++t) {
        // The index is captured by value because the loop changes it; the other captures outlive
        // the threads, which are joined below. The threads just count, and the main thread does
        // the asserting.
        threads.emplace_back([&, t] {
            ++started;
            for (int nonce = 0; nonce < kAdmissions; ++nonce) {
                try {
                    if (txManager->add(pendingTransfer(admitters[t], nonce)))
                        ++admitted;
                    else
                        ++failed;
                } catch (...) {
                    // An exception that left the thread function would end the whole process, so
                    // it is counted as a failure.
                    ++failed;
                }
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return started.load() == kAdmitters; }, 10s));
    for (int i = 0; i < kValidations; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(validate(*good), "accepted");
        EXPECT_EQ(validate(*forged), refused);
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(admitted.load(), kAdmitters * kAdmissions);
    // Nonces 0 to 5 are taken, which makes 6 the next one for each sender.
    for (const auto& admitter : admitters) EXPECT_EQ(txManager->expectedNonce(admitter.address), kAdmissions);
    // The pool's new records change nothing of the verdicts.
    EXPECT_EQ(validate(*good), "accepted");
    EXPECT_EQ(validate(*forged), refused);
}

TEST_P(ValidationConcurrencyTest, AdmissionDuringReExecutionWaitsForTheChainLock) {
    // Reads of the clock on this thread happen inside the pipeline; the first one starts an admission there.
    const auto validating = std::this_thread::get_id();
    const int64_t fixedNow = now;
    // The flags start with the values that the expectations reject, so the test fails if
    // validation does not read the clock.
    bool armed = true;
    bool writeHeld = false;
    bool inReadOnlyTransaction = false;
    bool admissionQueued = false;
    bool admissionDoneEarly = true;
    std::future<VelmoraTxManager::UPtr> admission;
    L().clock->setSource([&]() -> int64_t {
        // The thread is compared first, so other threads do not touch the unsynchronised flag.
        // Disarming before the admission starts lets later reads on this thread return at once.
        if (std::this_thread::get_id() != validating || !armed) return fixedNow;
        armed = false;
        writeHeld = L().chainLock->getWriteLock().isHeldByCurrentThread();
        inReadOnlyTransaction = Database::hasTransaction() && Database::currentIsReadOnly();
        admission = std::async(std::launch::async, [&] { return txManager->add(pendingTransfer(admitters[0], 0)); });
        // Waits for the admission to queue, not to finish: it needs the lock that this thread
        // holds, so waiting for its result here would block both.
        admissionQueued = eventually([&] { return L().chainLock->queuedWriters() >= 1; }, 10s);
        admissionDoneEarly = admission.wait_for(0ms) == std::future_status::ready;
        return fixedNow;
    });

    EXPECT_EQ(validate(*good), "accepted");
    EXPECT_FALSE(armed);
    EXPECT_TRUE(writeHeld);
    EXPECT_TRUE(inReadOnlyTransaction);
    EXPECT_TRUE(admissionQueued);
    EXPECT_FALSE(admissionDoneEarly);
    // Waiting on a future without a state is undefined, so its validity is asserted first.
    ASSERT_TRUE(admission.valid());
    ASSERT_EQ(admission.wait_for(30s), std::future_status::ready);
    VelmoraTxManager::UPtr pooled;
    EXPECT_NO_THROW(pooled = admission.get());
    EXPECT_TRUE(pooled);
    EXPECT_EQ(txManager->expectedNonce(admitters[0].address), 1);
    // The clock source refers to locals of this test and must be replaced before they go out of
    // scope.
    L().clock->useSystem();
}

VELMORA_INSTANTIATE_DB_TEST(ValidationConcurrencyTest);

}  // namespace
}  // namespace velmora
