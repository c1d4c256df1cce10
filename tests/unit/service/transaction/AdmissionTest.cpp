#include <gtest/gtest.h>
#include <soci/soci.h>

#include <functional>
#include <optional>
#include <thread>

#include "service/transaction/TxWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/service/transaction/unconfirmed/UTxService.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"

namespace velmora {
namespace {

const std::string kRecipient = "0xcccc000000000000000000000000000000000003";

class AdmissionTest : public test::TxWorld {
protected:
    std::shared_ptr<UnconfirmedTransferTx> signedTransfer(const test::Signer& from, int64_t nonce,
                                                          const std::string& amount, const std::string& fee) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(ledger->clock->nowMillis(), Decimal::parse(fee), from.address,
                                                          "", "", "", Decimal::parse(amount), kRecipient);
        tx->setNonce(nonce);
        test::signPending(from, *ledger->chainSpec, *tx);
        return tx;
    }
    // A record put straight into the store, bypassing admission.
    std::shared_ptr<UnconfirmedTransferTx> rawTransfer(const std::string& sender, int64_t nonce, const std::string& fee,
                                                       const std::string& amount = "1") {
        auto tx = std::make_shared<UnconfirmedTransferTx>(ledger->clock->nowMillis(), Decimal::parse(fee), sender,
                                                          "raw" + std::to_string(++seq), "sig", "pk",
                                                          Decimal::parse(amount), kRecipient);
        tx->setNonce(nonce);
        return tx;
    }
    // One transfer of nonce 0 from each of `count` new senders with a balance, their keys from `firstSeed` on.
    struct Funded {
        std::vector<std::unique_ptr<test::Signer>> senders;
        std::vector<std::shared_ptr<UnconfirmedTransferTx>> txs;
    };
    Funded fundedTransfers(int count, int firstSeed) {
        Funded out;
        for (int t = 0; t < count; ++t) {
            out.senders.push_back(std::make_unique<test::Signer>(static_cast<uint8_t>(firstSeed + t)));
            store(account(out.senders.back()->address, "100"));
            out.txs.push_back(signedTransfer(*out.senders.back(), 0, "1", "0.02"));
        }
        return out;
    }
    // Each transaction's outcome, admitted from threads of their own that queue in this order behind a held chain
    // lock: once it is let go, the first is admitted on its own (its thread took the queue as it was), all the
    // others as one batch.
    std::vector<std::string> admittedAsOneBatch(const std::vector<std::shared_ptr<UnconfirmedTransferTx>>& txs) {
        std::vector<std::string> outcomes(txs.size());
        {
            std::vector<std::jthread> threads;
            WriteGuard hold(*ledger->chainLock);
            const auto waitFor = [](const std::function<bool()>& queued) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!queued() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ASSERT_TRUE(queued()) << "an admission did not queue";
            };
            for (std::size_t t = 0; t < txs.size(); ++t) {
                threads.emplace_back([&, t] { outcomes[t] = refusal(txs[t]); });
                if (t == 0) {
                    waitFor([&] { return ledger->chainLock->queuedWriters() == 1; });
                } else {
                    waitFor([&] { return txManager->queuedAdmissions() == t; });
                }
            }
        }  // the lock goes before the threads are joined
        return outcomes;
    }
    std::string refusal(const VelmoraTxManager::UPtr& tx) {
        try {
            txManager->add(tx);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "admitted";
    }
    test::Signer alice{21};
    test::Signer bob{22};
    int seq = 0;
};

TEST_P(AdmissionTest, ReplacementMustPayMoreAndFreesItsPendingCost) {
    store(account(alice.address, "1.02"));
    auto first = signedTransfer(alice, 0, "1", "0.01");
    EXPECT_EQ(txManager->add(first), first);
    EXPECT_NE(first->getId(), 0);

    auto sameFee = signedTransfer(alice, 0, "0.5", "0.01");
    EXPECT_EQ(refusal(sameFee),
              "A pending transaction with nonce 0 exists; a replacement must pay a higher fee than 0.01000000");

    // One unit of the eighth digit more; the balance covers only the newcomer, so the replaced cost must not count.
    auto higher = signedTransfer(alice, 0, "1", "0.01000001");
    EXPECT_EQ(txManager->add(higher)->getHash(), higher->getHash());
    EXPECT_EQ(txManager->mempoolSize(), 1);
    EXPECT_EQ(uRepo->findOneByHash(first->getHash()), nullptr);
    EXPECT_EQ(txManager->unconfirmedBalanceBySenderAddress(alice.address).toPlainString(), "1.01000001");
    EXPECT_EQ(network.count(), 2u);
}

TEST_P(AdmissionTest, DuplicatesAndConfirmedHashes) {
    store(account(alice.address, "10"));
    auto tx = signedTransfer(alice, 0, "1", "0.01");
    txManager->add(tx);
    ASSERT_EQ(network.count(), 1u);

    // The same hash again: the stored record, nothing broadcast.
    auto again = std::make_shared<UnconfirmedTransferTx>(*tx);
    again->setId(0);
    EXPECT_EQ(txManager->add(again)->getId(), tx->getId());
    EXPECT_EQ(network.count(), 1u);

    // Confirmed already, while a stale pending copy is still pooled.
    auto block = storedBlock(1);
    TransferTx confirmed(tx->getTimestamp(), tx->getFee(), tx->getSenderAddress(), tx->getHash(), tx->getSignature(),
                         tx->getPublicKey(), tx->getAmount(), tx->getRecipientAddress(), std::nullopt, block);
    transferRepo->save(confirmed);
    EXPECT_EQ(refusal(again), "Transaction already handled");
}

TEST_P(AdmissionTest, BroadcastLeavesOnlyAfterTheCommit) {
    store(account(alice.address, "10"));
    txManager->add(signedTransfer(alice, 0, "1", "0.01"));
    ASSERT_EQ(network.count(), 1u);
    EXPECT_EQ(network.visible(), std::vector<int64_t>{1});
    EXPECT_EQ(network.inTransaction(), std::vector<bool>{false});

    // A refused admission sends nothing.
    EXPECT_NE(refusal(signedTransfer(alice, 5, "1", "0.01")), "admitted");
    EXPECT_EQ(network.count(), 1u);
}

TEST_P(AdmissionTest, TheSynchronisationGuard) {
    store(account(alice.address, "10"));
    syncStatus->status = SyncStatus::PROCESSING;
    auto tx = signedTransfer(alice, 0, "1", "0.01");
    EXPECT_THROW(txManager->add(tx), SynchronizationException);
    EXPECT_EQ(refusal(tx), "Application is not synchronized!");
    EXPECT_EQ(txManager->addFromPeer(tx), nullptr);  // a peer's transaction is dropped, never thrown
    EXPECT_EQ(txManager->mempoolSize(), 0);
    syncStatus->status = SyncStatus::SYNCHRONIZED;
    EXPECT_EQ(txManager->addFromPeer(tx), tx);
    EXPECT_EQ(txManager->addFromPeer(signedTransfer(alice, 9, "1", "0.01")), nullptr);  // bad nonce: dropped
    // A pooled one that comes again meets the guard as well.
    syncStatus->status = SyncStatus::PROCESSING;
    EXPECT_THROW(txManager->add(std::make_shared<UnconfirmedTransferTx>(*tx)), SynchronizationException);
    syncStatus->status = SyncStatus::SYNCHRONIZED;
    EXPECT_EQ(txManager->add(std::make_shared<UnconfirmedTransferTx>(*tx))->getId(), tx->getId());
}

TEST_P(AdmissionTest, ExpectedNonceAndPendingCostOverAllKinds) {
    EXPECT_EQ(txManager->expectedNonce(alice.address), 0);
    EXPECT_EQ(txManager->unconfirmedBalanceBySenderAddress(alice.address).toPlainString(), "0");

    store(account(alice.address, "100", 7));
    const std::string& a = alice.address;
    UnconfirmedTransferTx transfer(1, Decimal::parse("0.01"), a, "k1", "s", "pk", Decimal::parse("2"), kRecipient);
    UnconfirmedPromoterTx registration(1, Decimal::parse("3"), a, "k2", "s", "pk", "02ab", Decimal::parse("2000"));
    UnconfirmedExitPromoterTx exit(1, Decimal::parse("0.5"), a, "k3", "s", "pk", "02ab");
    UnconfirmedSlashingTx report(1, Decimal::parse("0.7"), a, "k4", "s", "pk", "02cd", 1, 2, "x", "y", "z", "w");
    UnconfirmedTokenTx token(1, Decimal::parse("5"), a, "k5", "s", "pk", TokenOp::CREATE);
    for (UnconfirmedTransaction* t : std::initializer_list<UnconfirmedTransaction*>{&transfer, &registration, &exit}) {
        uRepo->save(*t);
    }
    EXPECT_EQ(txManager->expectedNonce(a), 10);
    uRepo->save(report);
    uRepo->save(token);
    EXPECT_EQ(txManager->expectedNonce(a), 12);
    // 2.01 + 2003 + 0.5 + 0.7 (the fee alone for a report, as for an exit) + 5
    EXPECT_EQ(txManager->unconfirmedBalanceBySenderAddress(a).compareTo(Decimal::parse("2011.21")), 0);
    // Other spellings are other senders.
    EXPECT_EQ(txManager->expectedNonce("0xAAAA"), 0);
}

TEST_P(AdmissionTest, AtMost64PerSenderButReplacementStillWorks) {
    store(account(alice.address, "1000"));
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < 64; ++n) {
        if (n % 2 == 0) {
            raw.push_back(rawTransfer(alice.address, n, "0.01", "0.1"));
        } else {
            auto exit = std::make_shared<UnconfirmedExitPromoterTx>(1, Decimal::parse("0.01"), alice.address,
                                                                    "exit" + std::to_string(n), "s", "pk", "02ab");
            exit->setNonce(n);
            raw.push_back(exit);
        }
    }
    uRepo->saveAll(raw);
    EXPECT_EQ(refusal(signedTransfer(alice, 64, "1", "0.01")),
              "Too many pending transactions from " + alice.address + " (max 64)");
    auto replacement = signedTransfer(alice, 62, "1", "0.02");
    EXPECT_EQ(refusal(replacement), "admitted");
    EXPECT_EQ(txManager->mempoolSize(), 64);
}

TEST_P(AdmissionTest, AFullPoolEvictsTheCheapestLatestOfAnotherSender) {
    store(account(alice.address, "100"));
    // 10000 pending transfers: P pays 0.02 on all; Q pays 0.015 but 0.011 on its latest; alice's own latest is the
    // cheapest of all, yet never a candidate for her newcomer.
    std::vector<UTransactionRepo::Ptr> raw;
    raw.push_back(rawTransfer(alice.address, 0, "0.001"));
    for (int64_t n = 0; n < 5000; ++n) raw.push_back(rawTransfer("0xp", n, "0.02"));
    for (int64_t n = 0; n < 4999; ++n) raw.push_back(rawTransfer("0xq", n, n == 4998 ? "0.011" : "0.015"));
    uRepo->saveAll(raw);
    ASSERT_EQ(txManager->mempoolSize(), 10000);
    const std::string qLatest = raw.back()->getHash();

    EXPECT_EQ(refusal(signedTransfer(alice, 1, "1", "0.011")), "Mempool is full");
    // Also when the checks decided before the write lock fail: they are reported after the pool's refusals.
    auto broken = signedTransfer(alice, 1, "1", "0.011");
    broken->setHash(std::string(64, 'a'));
    EXPECT_EQ(refusal(broken), "Mempool is full");

    // Bob cannot pay: the eviction made for him is rolled back with his refusal.
    EXPECT_NE(refusal(signedTransfer(bob, 0, "1", "0.012")), "admitted");
    EXPECT_NE(uRepo->findOneByHash(qLatest), nullptr);

    EXPECT_EQ(refusal(signedTransfer(alice, 1, "1", "0.012")), "admitted");
    EXPECT_EQ(uRepo->findOneByHash(qLatest), nullptr);
    EXPECT_NE(uRepo->findOneByHash(raw.front()->getHash()), nullptr);
    EXPECT_EQ(txManager->mempoolSize(), 10000);

    // A replacement skips the size test.
    EXPECT_EQ(refusal(signedTransfer(alice, 1, "1", "0.013")), "admitted");
    EXPECT_EQ(txManager->mempoolSize(), 10000);
}

// A full pool's victim is gone before the newcomer's checks run: an exit request for the same promoter that the
// newcomer evicts no longer counts as pending.
TEST_P(AdmissionTest, AnEvictedExitRequestNoLongerCountsAsPending) {
    const std::string key = "02" + std::string(64, 'b');
    store(account(alice.address, "100"), promoter(key, alice.address, 1));
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < 10000; ++n) {
        const bool latest = n == 9999;
        auto exit = std::make_shared<UnconfirmedExitPromoterTx>(1, Decimal::parse(latest ? "0.01" : "0.02"), "0xq",
                                                                "rawexit" + std::to_string(n), "s", "pk",
                                                                latest ? key : "02" + std::string(64, 'c'));
        exit->setNonce(n);
        raw.push_back(exit);
    }
    uRepo->saveAll(raw);
    ASSERT_EQ(txManager->mempoolSize(), 10000);

    auto exit = std::make_shared<UnconfirmedExitPromoterTx>(ledger->clock->nowMillis(), Decimal::parse("0.02"),
                                                            alice.address, "", "", "", key);
    exit->setNonce(0);
    test::signPending(alice, *ledger->chainSpec, *exit);
    EXPECT_EQ(refusal(exit), "admitted");
    EXPECT_EQ(uRepo->findOneByHash("rawexit9999"), nullptr);
    EXPECT_EQ(txManager->mempoolSize(), 10000);
}

// The signature is judged before the write lock is taken, yet a bad one is reported only where the signature
// check stands: after every refusal of the pool and after the hash and scale checks, before the others.
TEST_P(AdmissionTest, ABadSignatureIsReportedAtItsOwnPlace) {
    store(account(alice.address, "1000"), account(bob.address, "1000"));
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < 64; ++n) raw.push_back(rawTransfer(bob.address, n, "0.01"));
    uRepo->saveAll(raw);
    auto confirmedTwin = signedTransfer(alice, 0, "1", "0.01");
    auto block = storedBlock(1);
    TransferTx confirmed(confirmedTwin->getTimestamp(), confirmedTwin->getFee(), confirmedTwin->getSenderAddress(),
                         confirmedTwin->getHash(), confirmedTwin->getSignature(), confirmedTwin->getPublicKey(),
                         confirmedTwin->getAmount(), confirmedTwin->getRecipientAddress(), std::nullopt, block);
    transferRepo->save(confirmed);
    const std::string foreign = alice.signText(Bytes(32, 7));  // well formed, over another digest

    struct Case {
        const char* name;
        std::function<VelmoraTxManager::UPtr()> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"already handled", [&] { return std::make_shared<UnconfirmedTransferTx>(*confirmedTwin); },
         "Transaction already handled"},
        {"too many from the sender", [&] { return signedTransfer(bob, 64, "1", "0.01"); },
         "Too many pending transactions from " + bob.address + " (max 64)"},
        {"hash",
         [&] {
             auto tx = signedTransfer(alice, 0, "1", "0.01");
             tx->setHash(std::string(64, 'a'));
             return tx;
         },
         "Incorrect hash"},
        {"signature alone", [&] { return signedTransfer(alice, 0, "1", "0.01"); }, "Incorrect signature"},
        {"not Base64", [&] { return signedTransfer(alice, 0, "1", "0.01"); }, "Incorrect signature"},
        {"before the nonce", [&] { return signedTransfer(alice, 9, "1", "0.01"); }, "Incorrect signature"},
        {"before the balance", [&] { return signedTransfer(alice, 0, "5000", "0.01"); }, "Incorrect signature"},
    };
    for (const auto& c : cases) {
        auto tx = c.make();
        if (c.expected != "Transaction already handled") {
            tx->setSignature(std::string(c.name) == "not Base64" ? "%%not-base64%%" : foreign);
        } else {
            tx->setSignature(foreign);
            tx->setId(0);
        }
        EXPECT_EQ(refusal(tx), c.expected) << c.name;
    }
    EXPECT_EQ(txManager->mempoolSize(), 64);
    EXPECT_EQ(network.count(), 0u);
}

// A signature the intake checks found to hold is recorded for the node's block checks, whatever the state checks
// say after it; one that does not hold, or one never reached because an earlier check refused, is not.
TEST_P(AdmissionTest, IntakeRecordsTheSignaturesItFoundToHold) {
    store(account(alice.address, "1000"));
    const std::string foreign = alice.signText(Bytes(32, 7));
    auto admittedTx = signedTransfer(alice, 0, "1", "0.01");
    auto wrongNonce = signedTransfer(alice, 9, "1", "0.01");
    auto badSignature = signedTransfer(alice, 1, "1", "0.01");
    badSignature->setSignature(foreign);
    auto badHash = signedTransfer(alice, 1, "2", "0.01");
    badHash->setHash(std::string(64, 'a'));
    EXPECT_EQ(refusal(admittedTx), "admitted");
    EXPECT_EQ(refusal(wrongNonce), "Invalid nonce for " + alice.address + ": expected 1, got 9");
    EXPECT_EQ(refusal(badSignature), "Incorrect signature");
    EXPECT_EQ(refusal(badHash), "Incorrect hash");
    const AdmittedSignatures& recorded = *ledger->admittedSignatures;
    EXPECT_TRUE(recorded.holds(*admittedTx));
    EXPECT_TRUE(recorded.holds(*wrongNonce));
    EXPECT_FALSE(recorded.holds(*badSignature));
    EXPECT_FALSE(recorded.holds(*badHash));
}

// Every intake check that reads neither the ledger nor the pool is decided before the write lock is taken; when
// several checks fail at once, the refusal is still the first in the intake order: already handled, pooled
// duplicate, replacement fee, per sender, then hash, scale, signature, sender address, fee, recipient format,
// and the state checks last.
TEST_P(AdmissionTest, SeveralFailuresAreReportedInTheIntakeOrder) {
    store(account(alice.address, "1000"), account(bob.address, "1000"));
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < 64; ++n) raw.push_back(rawTransfer(bob.address, n, "0.01"));
    uRepo->saveAll(raw);
    auto pooled = signedTransfer(alice, 0, "1", "0.01");
    ASSERT_EQ(refusal(pooled), "admitted");
    auto confirmedTwin = signedTransfer(alice, 5, "1", "0.01");
    TransferTx confirmed(confirmedTwin->getTimestamp(), confirmedTwin->getFee(), confirmedTwin->getSenderAddress(),
                         confirmedTwin->getHash(), confirmedTwin->getSignature(), confirmedTwin->getPublicKey(),
                         confirmedTwin->getAmount(), confirmedTwin->getRecipientAddress(), std::nullopt,
                         storedBlock(1));
    transferRepo->save(confirmed);
    const std::string foreign = alice.signText(Bytes(32, 7));  // well formed, over another digest

    using Edit = std::function<void(UnconfirmedTransferTx&)>;
    const Edit none = [](UnconfirmedTransferTx&) {};
    const Edit badHash = [](UnconfirmedTransferTx& tx) { tx.setHash(std::string(64, 'a')); };
    const Edit badSignature = [&](UnconfirmedTransferTx& tx) { tx.setSignature(foreign); };
    const auto both = [](Edit a, Edit b) -> Edit {
        return [a = std::move(a), b = std::move(b)](UnconfirmedTransferTx& tx) {
            a(tx);
            b(tx);
        };
    };
    struct Case {
        const char* name;
        std::function<VelmoraTxManager::UPtr()> base;  // a signed transfer
        Edit spoil;                                    // applied after signing
        std::string expected;
    };
    // A transfer of alice's shaped before it is signed.
    const auto shaped = [&](int64_t nonce, const char* amount, const char* fee, Edit shape) {
        return [=, this] {
            auto tx = signedTransfer(alice, nonce, amount, fee);
            shape(*tx);
            test::signPending(alice, *ledger->chainSpec, *tx);
            return tx;
        };
    };
    const auto copyOf = [](const std::shared_ptr<UnconfirmedTransferTx>& tx) {
        return [tx] {
            auto copy = std::make_shared<UnconfirmedTransferTx>(*tx);
            copy->setId(0);
            return copy;
        };
    };
    const std::string expectedNonce = "Invalid nonce for " + alice.address + ": expected 1, got 9";
    const std::vector<Case> cases = {
        {"already handled, with a bad signature and nine decimals", copyOf(confirmedTwin),
         both(badSignature, [](UnconfirmedTransferTx& tx) { tx.setFee(Decimal::parse("0.010000000")); }),
         "Transaction already handled"},
        {"a pooled duplicate, with a bad signature", copyOf(pooled), badSignature, "admitted"},
        {"replacement fee, with a bad hash and signature", shaped(0, "2", "0.01", none), both(badHash, badSignature),
         "A pending transaction with nonce 0 exists; a replacement must pay a higher fee than 0.01000000"},
        {"per sender, with a bad hash",
         [&] {
             auto tx = signedTransfer(bob, 64, "1", "0.001");
             tx->setRecipientAddress(std::string("nowhere"));
             return tx;
         },
         both(badHash, badSignature), "Too many pending transactions from " + bob.address + " (max 64)"},
        {"hash, with nine decimals and a bad signature",
         shaped(1, "1", "0.01", [](UnconfirmedTransferTx& tx) { tx.setFee(Decimal::parse("0.010000000")); }),
         both(badHash, badSignature), "Incorrect hash"},
        {"scale, with a bad signature and a low fee",
         shaped(9, "1", "0.01", [](UnconfirmedTransferTx& tx) { tx.setAmount(Decimal::parse("1.000000001")); }),
         badSignature, "Amounts and fees may have at most 8 decimals"},
        {"signature, with a foreign sender and a low fee",
         shaped(9, "1", "0.001", [](UnconfirmedTransferTx& tx) { tx.setSenderAddress(kRecipient); }), badSignature,
         "Incorrect signature"},
        {"sender address, with a low fee and a bad recipient",
         shaped(9, "1", "0.001",
                [](UnconfirmedTransferTx& tx) {
                    tx.setSenderAddress(kRecipient);
                    tx.setRecipientAddress(std::string("nowhere"));
                }),
         none, "Incorrect sender address"},
        {"fee, with a bad recipient, nonce and balance",
         shaped(9, "5000", "0.001", [](UnconfirmedTransferTx& tx) { tx.setRecipientAddress(std::string("nowhere")); }),
         none, "Fee should not be less than 0.01"},
        {"recipient format, with a bad nonce and balance",
         shaped(9, "5000", "0.01", [](UnconfirmedTransferTx& tx) { tx.setRecipientAddress(std::string("nowhere")); }),
         none, "Recipient address is not valid"},
        {"the state checks last", shaped(9, "5000", "0.01", none), none, expectedNonce},
    };
    for (const auto& c : cases) {
        auto tx = c.base();
        c.spoil(*std::static_pointer_cast<UnconfirmedTransferTx>(tx));
        EXPECT_EQ(refusal(tx), c.expected) << c.name;
    }
    EXPECT_EQ(txManager->mempoolSize(), 65);
    EXPECT_EQ(network.count(), 1u);
}

// Equal fees everywhere (a minimum-fee flood): the sender pooled first gives up its highest nonce.
TEST_P(AdmissionTest, EqualFeesEvictTheLatestOfTheSenderPooledFirst) {
    store(account(alice.address, "100"));
    std::vector<UTransactionRepo::Ptr> raw;
    raw.push_back(rawTransfer(alice.address, 0, "0.01"));  // alice's own, pooled first of all
    raw.push_back(rawTransfer("0xr", 0, "0.01"));
    raw.push_back(rawTransfer("0xs", 0, "0.01"));
    raw.push_back(rawTransfer("0xr", 1, "0.01"));
    raw.push_back(rawTransfer("0xr", 1, "0.01"));  // the same nonce again: the earlier row counts
    for (int64_t n = 0; n < 9995; ++n) raw.push_back(rawTransfer("0xt" + std::to_string(n), 0, "0.01"));
    uRepo->saveAll(raw);
    ASSERT_EQ(txManager->mempoolSize(), 10000);

    EXPECT_EQ(refusal(signedTransfer(alice, 1, "1", "0.01")), "Mempool is full");
    EXPECT_EQ(refusal(signedTransfer(alice, 1, "1", "0.02")), "admitted");
    EXPECT_EQ(uRepo->findOneByHash(raw[3]->getHash()), nullptr);
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_NE(uRepo->findOneByHash(raw[i]->getHash()), nullptr) << i;
    // Next: 0xr's remaining nonce-1 row.
    EXPECT_EQ(refusal(signedTransfer(alice, 2, "1", "0.02")), "admitted");
    EXPECT_EQ(uRepo->findOneByHash(raw[4]->getHash()), nullptr);
    EXPECT_EQ(txManager->mempoolSize(), 10000);
}

TEST_P(AdmissionTest, CallerTransactionNeedsTheChainLockFirst) {
    store(account(alice.address, "10"));
    const bool sqlite = GetParam() == Dialect::SQLITE;
    struct Case {
        const char* caller;
        bool chainLockFirst;
        TxMode mode;
        bool admitted;
    };
    // The chain lock comes before the transaction: a caller inside one without it would take it in add, after
    // its transaction began. SQLite's single writer also refuses a caller's read-write transaction.
    const Case cases[] = {
        {"read-write, no chain lock", false, TxMode::READ_WRITE, false},
        {"read-only, no chain lock", false, TxMode::READ_ONLY, false},
        {"chain lock, then read-only", true, TxMode::READ_ONLY, true},
        {"chain lock, then read-write", true, TxMode::READ_WRITE, !sqlite},
    };
    int64_t nonce = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        auto tx = signedTransfer(alice, nonce, "1", "0.01");
        bool threw = false;
        try {
            std::optional<WriteGuard> hold;
            if (c.chainLockFirst) hold.emplace(*ledger->chainLock);
            db().inTransaction(c.mode, [&](soci::session&) { txManager->add(tx); });
        } catch (const std::logic_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, !c.admitted);
        EXPECT_EQ(uRepo->findOneByHash(tx->getHash()) != nullptr, c.admitted);
        if (c.admitted) ++nonce;
    }
}

TEST_P(AdmissionTest, AdmissionCommitsOnItsOwnWhenTheCallerRollsBack) {
    if (GetParam() == Dialect::SQLITE) GTEST_SKIP() << "SQLite refuses add inside a read-write transaction";
    store(account(alice.address, "10"));
    auto tx = signedTransfer(alice, 0, "1", "0.01");
    EXPECT_THROW(
        {
            WriteGuard hold(*ledger->chainLock);
            db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
                txManager->add(tx);
                throw std::runtime_error("caller fails");
            });
        },
        std::runtime_error);
    EXPECT_NE(uRepo->findOneByHash(tx->getHash()), nullptr);
}

TEST_P(AdmissionTest, ConcurrentAdmissionsAreSerialised) {
    constexpr int kThreads = 4;
    constexpr int kEach = 6;
    std::vector<std::unique_ptr<test::Signer>> senders;
    std::vector<std::vector<std::shared_ptr<UnconfirmedTransferTx>>> txs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        senders.push_back(std::make_unique<test::Signer>(static_cast<uint8_t>(50 + t)));
        store(account(senders.back()->address, "100"));
        for (int n = 0; n < kEach; ++n) txs[t].push_back(signedTransfer(*senders.back(), n, "1", "0.01"));
    }
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (auto& tx : txs[t]) {
                    try {
                        txManager->add(tx);
                    } catch (...) {
                        ++failures;
                    }
                    txManager->expectedNonce(tx->getSenderAddress());
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(txManager->mempoolSize(), kThreads * kEach);
    EXPECT_EQ(network.count(), static_cast<std::size_t>(kThreads * kEach));
    for (auto& s : senders) EXPECT_EQ(txManager->expectedNonce(s->address), kEach);
}

// Admissions queued behind one another are decided for each caller on its own: every thread gets its own record
// back or its own refusal, whichever thread took the lock for it.
TEST_P(AdmissionTest, QueuedAdmissionsEachGetTheirOwnOutcome) {
    constexpr int kThreads = 6;
    std::vector<std::unique_ptr<test::Signer>> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.push_back(std::make_unique<test::Signer>(static_cast<uint8_t>(70 + t)));
        store(account(senders.back()->address, "100"));
    }
    const std::string foreign = alice.signText(Bytes(32, 7));
    std::vector<std::vector<std::string>> outcomes(kThreads);
    std::vector<std::vector<std::string>> expected(kThreads);
    std::vector<std::vector<std::shared_ptr<UnconfirmedTransferTx>>> txs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        const auto& s = *senders[t];
        auto first = signedTransfer(s, 0, "1", "0.01");
        auto badSignature = signedTransfer(s, 1, "1", "0.01");
        badSignature->setSignature(foreign);
        auto again = std::make_shared<UnconfirmedTransferTx>(*first);
        txs[t] = {first, badSignature, signedTransfer(s, 5, "1", "0.01"), signedTransfer(s, 1, "1", "0.01"), again};
        expected[t] = {"admitted", "Incorrect signature", "Invalid nonce for " + s.address + ": expected 1, got 5",
                       "admitted", "admitted"};
    }
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (auto& tx : txs[t]) {
                    try {
                        auto pooled = txManager->add(tx);
                        outcomes[t].push_back(pooled && pooled->getHash() == tx->getHash() ? "admitted" : "other");
                    } catch (const std::exception& e) {
                        outcomes[t].push_back(e.what());
                    }
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(outcomes[t], expected[t]) << t;
    EXPECT_EQ(txManager->mempoolSize(), 2 * kThreads);
    EXPECT_EQ(network.count(), static_cast<std::size_t>(2 * kThreads));
}

// Admissions queued behind one held chain lock are decided together, in one transaction: the pool
// still stops at its size limit exactly, each newcomer past it evicting a cheaper record, and what the pool
// counts is what the table holds.
TEST_P(AdmissionTest, QueuedAdmissionsMeetThePoolsLimitAsOneAfterAnother) {
    constexpr int kThreads = 6;
    const auto txs = fundedTransfers(kThreads, 90).txs;
    // Three places short of the limit.
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < UTxService::MAX_MEMPOOL_PER_TYPE - 3; ++n) raw.push_back(rawTransfer("0xp", n, "0.01"));
    uRepo->saveAll(raw);
    ASSERT_EQ(uRepo->countOfKind(TransactionKind::TRANSFER), UTxService::MAX_MEMPOOL_PER_TYPE - 3);

    EXPECT_EQ(admittedAsOneBatch(txs), std::vector<std::string>(kThreads, "admitted"));
    EXPECT_EQ(uRepo->count(), UTxService::MAX_MEMPOOL_PER_TYPE);
    EXPECT_EQ(uRepo->countOfKind(TransactionKind::TRANSFER), UTxService::MAX_MEMPOOL_PER_TYPE);
    for (const auto& tx : txs) EXPECT_NE(uRepo->findOneByHash(tx->getHash()), nullptr);
    // The three evicted are 0xp's latest, one after another.
    for (int64_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(uRepo->findOneByHash(raw[raw.size() - static_cast<std::size_t>(n)]->getHash()), nullptr) << n;
    }
    EXPECT_NE(uRepo->findOneByHash(raw[raw.size() - 4]->getHash()), nullptr);
    EXPECT_EQ(network.count(), static_cast<std::size_t>(kThreads));
}

// Queued admissions into a full pool evict one after another as if each had committed on its own: a newcomer
// admitted before in the batch can be the next one's victim, and an eviction undone with its newcomer's refusal
// leaves its victim for the next.
TEST_P(AdmissionTest, QueuedAdmissionsIntoAFullPoolEvictAsOneAfterAnother) {
    const auto funded = fundedTransfers(4, 130);
    const test::Signer broke{140};
    store(account(broke.address, "0.5"));  // cannot pay the amount
    const auto& s = funded.senders;
    const std::vector<std::shared_ptr<UnconfirmedTransferTx>> txs = {
        signedTransfer(*s[0], 0, "1", "0.012"),  // on its own: evicts 0xq (0.005)
        signedTransfer(broke, 0, "1", "0.04"),   // evicts the 0.012, undone with its refusal
        signedTransfer(*s[1], 0, "1", "0.013"),  // evicts the 0.012
        signedTransfer(*s[2], 0, "1", "0.015"),  // evicts the 0.013, admitted just before in the same batch
        signedTransfer(*s[3], 0, "1", "0.011"),  // nothing cheaper
    };
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < UTxService::MAX_MEMPOOL_PER_TYPE - 2; ++n) raw.push_back(rawTransfer("0xp", n, "0.02"));
    raw.push_back(rawTransfer("0xq", 0, "0.005"));
    raw.push_back(rawTransfer("0xr", 0, "0.03"));
    uRepo->saveAll(raw);

    const auto outcomes = admittedAsOneBatch(txs);
    ASSERT_EQ(outcomes.size(), txs.size());
    EXPECT_EQ(outcomes[0], "admitted");
    EXPECT_NE(outcomes[1], "admitted");
    EXPECT_EQ(outcomes[2], "admitted");
    EXPECT_EQ(outcomes[3], "admitted");
    EXPECT_EQ(outcomes[4], "Mempool is full");
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(uRepo->findOneByHash(txs[i]->getHash()), nullptr) << i;
    EXPECT_NE(uRepo->findOneByHash(txs[3]->getHash()), nullptr);
    EXPECT_EQ(uRepo->findOneByHash(raw[raw.size() - 2]->getHash()), nullptr);
    EXPECT_NE(uRepo->findOneByHash(raw.back()->getHash()), nullptr);
    EXPECT_EQ(uRepo->count(), UTxService::MAX_MEMPOOL_PER_TYPE);
    EXPECT_EQ(uRepo->countOfKind(TransactionKind::TRANSFER), UTxService::MAX_MEMPOOL_PER_TYPE);
    EXPECT_EQ(network.count(), 3u);
}

// A queued admission whose sender loses its pooled record to the eviction of one before it in the batch sees the
// pool without that record, as if the one before had committed on its own: its nonce now leaves a gap.
TEST_P(AdmissionTest, AQueuedAdmissionSeesItsSendersRecordEvictedBeforeIt) {
    const auto funded = fundedTransfers(3, 150);
    const auto& s = funded.senders;
    const test::Signer cheap{160};
    store(account(cheap.address, "100"));
    std::vector<UTransactionRepo::Ptr> raw;
    for (int64_t n = 0; n < UTxService::MAX_MEMPOOL_PER_TYPE - 1; ++n) raw.push_back(rawTransfer("0xp", n, "0.02"));
    raw.push_back(rawTransfer(cheap.address, 0, "0.005"));
    uRepo->saveAll(raw);
    const std::vector<std::shared_ptr<UnconfirmedTransferTx>> txs = {
        signedTransfer(*s[0], 0, "1", "0.001"),  // on its own: nothing cheaper
        signedTransfer(*s[1], 0, "1", "0.012"),  // evicts the cheap sender's record
        signedTransfer(cheap, 1, "1", "0.03"),   // follows the evicted record
        signedTransfer(*s[2], 0, "1", "0.013"),  // evicts the 0.012
    };
    EXPECT_EQ(admittedAsOneBatch(txs),
              (std::vector<std::string>{"Mempool is full", "admitted",
                                        "Invalid nonce for " + cheap.address + ": expected 0, got 1", "admitted"}));
    EXPECT_EQ(uRepo->findOneByHash(raw.back()->getHash()), nullptr);
    EXPECT_EQ(uRepo->findOneByHash(txs[1]->getHash()), nullptr);
    EXPECT_NE(uRepo->findOneByHash(txs[3]->getHash()), nullptr);
    EXPECT_EQ(uRepo->count(), UTxService::MAX_MEMPOOL_PER_TYPE);
    EXPECT_EQ(uRepo->countOfKind(TransactionKind::TRANSFER), UTxService::MAX_MEMPOOL_PER_TYPE);
    EXPECT_EQ(txManager->expectedNonce(cheap.address), 0);
    EXPECT_EQ(network.count(), 2u);
}

// One sender's transactions queued in one batch: each sees those before it in the batch (its nonce follows them, a
// duplicate finds the pooled record), as if each had committed on its own.
TEST_P(AdmissionTest, QueuedAdmissionsOfOneSenderSeeThoseBeforeThem) {
    store(account(alice.address, "100"));
    const auto first = signedTransfer(alice, 0, "1", "0.01");
    const std::vector<std::shared_ptr<UnconfirmedTransferTx>> txs = {
        first,
        signedTransfer(alice, 1, "1", "0.01"),
        signedTransfer(alice, 5, "1", "0.01"),
        signedTransfer(alice, 2, "1", "0.01"),
        std::make_shared<UnconfirmedTransferTx>(*first),
    };
    EXPECT_EQ(
        admittedAsOneBatch(txs),
        (std::vector<std::string>{"admitted", "admitted", "Invalid nonce for " + alice.address + ": expected 2, got 5",
                                  "admitted", "admitted"}));
    EXPECT_EQ(uRepo->count(), 3);
    EXPECT_EQ(txManager->expectedNonce(alice.address), 3);
    EXPECT_EQ(network.count(), 3u);
}

// A queued admission whose write the database refuses fails alone: on PostgreSQL, where the refusal ends the
// shared transaction, the others are admitted again on their own.
TEST_P(AdmissionTest, AQueuedAdmissionTheDatabaseRefusesFailsAlone) {
    const auto funded = fundedTransfers(3, 110);
    const auto& txs = funded.txs;
    const std::string refused = txs[1]->getHash();
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        if (GetParam() == Dialect::POSTGRESQL) {
            s.once << "alter table unconfirmed_transaction add constraint refuse_one check (hash <> '" + refused + "')";
        } else {
            s.once << "create trigger refuse_one before insert on unconfirmed_transaction when new.hash = '" + refused +
                          "' begin select raise(abort, 'refuse_one'); end";
        }
    });
    const auto outcomes = admittedAsOneBatch(txs);
    EXPECT_EQ(outcomes[0], "admitted");
    EXPECT_NE(outcomes[1].find("refuse_one"), std::string::npos) << outcomes[1];
    EXPECT_EQ(outcomes[2], "admitted");
    EXPECT_EQ(uRepo->count(), 2);
    EXPECT_EQ(uRepo->countOfKind(TransactionKind::TRANSFER), 2);
    EXPECT_EQ(uRepo->findOneByHash(refused), nullptr);
    EXPECT_EQ(network.count(), 2u);
    EXPECT_EQ(txManager->expectedNonce(funded.senders[0]->address), 1);
}

VELMORA_INSTANTIATE_DB_TEST(AdmissionTest);

}  // namespace
}  // namespace velmora
