/*
 * Runs the main block checks against a migrated ledger: the merkle roots, the reward, the rules
 * for the kinds of transactions, and the four lists these checks are combined into. Tests use two
 * sorts of block. bare() gives a signed header with placeholder roots, whose lists a test fills by
 * hand to try a single check, while build() executes transactions and yields matching roots,
 * receipts and states that can go through a whole list. run() returns the first refusal's message
 * or "accepted". Checks that look up producers, wallets or balances read what the fixture or the
 * test stored beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/LedgerSamples.h"
#include "validation/block/BlockWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {
namespace {

using Factory = BlockCheckFunction (MainBlockValidator::*)() const;

// The lists, their roots and the transaction checks, on a ledger of both dialects.
class MainBlockValidatorTest : public test::BlockWorld {
protected:
    // A skip or a fatal failure in the base SetUp() ends only that function, so it has to be
    // tested again here before the ledger is touched.
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        now = L().clock->nowMillis();
        // The state root that previous carries; the state roots of built blocks are chained to it.
        genesisRoot = std::string(64, '7');
        previous = test::previousBlock(40, now - 15000, genesisRoot);
    }

    // A block on `previous` carrying the lists it is given and no states or receipts, signed by the producer.
    std::shared_ptr<MainBlock> bare(int64_t height = 41) {
        // The three roots are placeholders that match no list. Such a block suits single checks; a
        // full list refuses it at the transaction root once the header has passed.
        auto b = std::make_shared<MainBlock>(now, height, previous->getHash(), "", "", "", std::string(64, 'a'),
                                             std::string(64, 'b'), std::string(64, 'c'));
        test::signBlock(*b, producer);  // the lists are outside the hash: filling them later keeps it valid
        return b;
    }
    // Uses previous as both the last block and the last main block. Tests in which the two must
    // differ call outcome() directly.
    std::string run(const std::vector<BlockCheckFunction>& checks, const MainBlock& b, bool isNew = true) {
        return outcome(checks, b, *previous, *previous, isNew);
    }
    std::string refusal(const std::string& prefix, const MainBlock& b) { return BlockValidator::refusal(prefix, b); }

    // The fee of 0.01 is not the one for creating a token: a test that wants this transaction to
    // pass the token rules sets that fee and signs again.
    std::shared_ptr<TokenTx> tokenTx(int64_t timestamp) {
        auto tx =
            std::make_shared<TokenTx>(timestamp, Decimal::parse("0.01"), alice.address, "", "", "", TokenOp::CREATE,
                                      "tok", "SYM", "Name", 2, BigInt(1000), std::nullopt, std::nullopt);
        alice.sign(*tx, chain());
        return tx;
    }
    std::shared_ptr<SlashingTx> slashing(const test::Signer& reporter, const std::string& offender, int64_t slot,
                                         int32_t stage) {
        // The two votes name different hashes, but "sigA" and "sigB" are no signatures. The report
        // can get past the count and duplicate rules and is then refused for its evidence.
        auto tx = std::make_shared<SlashingTx>(now, Decimal(), reporter.address, "", "", "", offender, slot, stage,
                                               std::string(64, '1'), "sigA", std::string(64, '2'), "sigB");
        reporter.sign(*tx, chain());
        return tx;
    }
    // Fee and amount come from the consensus settings, so the registration is valid as built. A
    // test that changes a field must sign it again, or the hash no longer fits.
    std::shared_ptr<PromoterTx> registration(const test::Signer& sender, const std::string& key) {
        auto tx = std::make_shared<PromoterTx>(now, consensus.getFeePromoterTx(), sender.address, "", "", "", key,
                                               consensus.getAmountPromoterTx());
        sender.sign(*tx, chain());
        return tx;
    }

    // Read once in SetUp(), so blocks and transactions of a test share one time and the window
    // bounds can be tested to the millisecond.
    int64_t now = 0;
    std::string genesisRoot;
    std::shared_ptr<MainBlock> previous;
};

TEST_P(MainBlockValidatorTest, ListNamesAndOrder) {
    // The expected lists are written as pointers to the factory methods and compared position by
    // position, so a check that is moved, added or dropped fails the test.
    const std::vector<Factory> lightOnSync = {&MainBlockValidator::checkSignature, &MainBlockValidator::checkHash,
                                              &MainBlockValidator::checkTimeStamp, &MainBlockValidator::checkHeight,
                                              &MainBlockValidator::checkPreviousHash};
    // The light list is the five header checks plus the state root, and the full list further down
    // starts with the same six.
    auto light = lightOnSync;
    light.push_back(&MainBlockValidator::checkStateMerkleHash);
    // The catch-up list has ten checks: the five of the header and five on token activation,
    // roots, transaction hashes and signatures. The state root is not among them.
    auto fullOnSync = lightOnSync;
    for (Factory f : {&MainBlockValidator::checkTokenActivation, &MainBlockValidator::checkTransactionMerkleHash,
                      &MainBlockValidator::checkReceiptMerkleHash, &MainBlockValidator::checkTransactionsHashes,
                      &MainBlockValidator::checkTransactionsSignatures}) {
        fullOnSync.push_back(f);
    }
    auto full = light;
    for (Factory f :
         {&MainBlockValidator::checkTransactionMerkleHash, &MainBlockValidator::checkReceiptMerkleHash,
          &MainBlockValidator::checkBalances, &MainBlockValidator::checkRewardTransaction,
          &MainBlockValidator::checkPromoterTransactions, &MainBlockValidator::checkExitPromoterTransactions,
          &MainBlockValidator::checkTransferTransactions, &MainBlockValidator::checkSlashingTransactions,
          &MainBlockValidator::checkTokenActivation, &MainBlockValidator::checkTokenTransactions,
          &MainBlockValidator::checkReceiptsAndStates}) {
        full.push_back(f);
    }
    struct Case {
        const char* name;
        std::vector<BlockCheckFunction> list;
        std::vector<Factory> expected;
    };
    const std::vector<Case> cases = {{"checkLightOnSync", validator->checkLightOnSync(), lightOnSync},
                                     {"checkLight", validator->checkLight(), light},
                                     {"checkFullOnSync", validator->checkFullOnSync(), fullOnSync},
                                     {"checkFull", validator->checkFull(), full}};
    // Guards the expected list itself: 5 header checks, the state root and 11 more make 17.
    EXPECT_EQ(full.size(), 17u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test when the sizes differ, because the loop below indexes both lists by the
        // size of one.
        ASSERT_EQ(c.list.size(), c.expected.size());
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            // Each factory hands out a closure of its own type, which names the check.
            EXPECT_EQ(c.list[i].target_type(), (validator->*c.expected[i])().target_type()) << "position " << i + 1;
        }
    }
}

TEST_P(MainBlockValidatorTest, FullCheckOfABuiltBlockPasses) {
    auto tx1 = transfer(alice, 0, "10", bob.address, now - 1000);
    auto tx2 = transfer(alice, 1, "5", bob.address, now - 500);
    // The transfers are handed over with nonce 1 before nonce 0, and the built block must pass all
    // the same.
    auto block = build(*previous, *previous, {tx2, tx1}, now);
    for (const auto& [name, list] : std::vector<std::pair<std::string, std::vector<BlockCheckFunction>>>{
             {"checkLightOnSync", validator->checkLightOnSync()},
             {"checkLight", validator->checkLight()},
             {"checkFullOnSync", validator->checkFullOnSync()},
             {"checkFull", validator->checkFull()}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(list, *block, true), "accepted");
        // The same list goes through verify() as well, which has to agree with the validate() call
        // inside run().
        EXPECT_TRUE(validator->verify(*block, *previous, *previous, true, BlockValidationPipeline(list)));
    }
}

TEST_P(MainBlockValidatorTest, TokenActivation) {
    // The threshold is above the height of 41 that bare() uses by default, so a token transaction
    // in such a block comes too early.
    consensus.setTokenActivationHeight(100);
    auto early = bare(41);
    early->setTokenTxList({tokenTx(now)});
    test::signBlock(*early, producer);
    EXPECT_EQ(run(validator->checkFullOnSync(), *early, false), "Token transactions not yet active (height #41 < 100)");
    EXPECT_EQ(run({validator->checkTokenActivation()}, *early), "Token transactions not yet active (height #41 < 100)");

    // The activation rule binds only blocks that carry token transactions; one without them passes
    // below the threshold.
    auto withoutTokens = bare(41);
    EXPECT_EQ(run({validator->checkTokenActivation()}, *withoutTokens), "accepted");
    // The threshold is inclusive: 100 < 100 is false, so height 100 is active. The block does not
    // follow on height 40, which is no matter here because the height check is not in the
    // pipeline.
    auto atActivation = bare(100);
    atActivation->setTokenTxList({tokenTx(now)});
    EXPECT_EQ(run({validator->checkTokenActivation()}, *atActivation), "accepted");

    // The token rule comes before the transaction root in the catch-up list, after it in the full list.
    EXPECT_EQ(run(validator->checkFull(), *early),
              refusal("Invalid transaction merkle hash in block: height #", *early));
}

TEST_P(MainBlockValidatorTest, StateRoot) {
    auto block = build(*previous, *previous, {transfer(alice, 0, "10", bob.address, now)}, now);
    // A block without states passes this check with whatever root it has, so an empty list here
    // would make the assertions below meaningless.
    ASSERT_FALSE(block->getAccountStateList().empty());
    const auto check = std::vector<BlockCheckFunction>{validator->checkStateMerkleHash()};
    EXPECT_EQ(outcome(check, *block, *previous, *previous, true), "accepted");
    // The last block stays the same and only the last main block is swapped. Its root of eights
    // changes the start of the chain, so the same states no longer give the declared root.
    auto unrelated = test::previousBlock(39, now - 30000, std::string(64, '8'));
    EXPECT_EQ(outcome(check, *block, *previous, *unrelated, true),
              refusal("Invalid state merkle hash in block: height #", *block));

    // A block without states passes whatever its root says.
    auto stateless = bare();
    stateless->setStateMerkleHash("anything");
    EXPECT_EQ(run(check, *stateless), "accepted");
}

TEST_P(MainBlockValidatorTest, RootsIgnoreOrderAndNeedLeaves) {
    auto tx1 = transfer(alice, 0, "10", bob.address, now);
    auto tx2 = transfer(alice, 1, "5", bob.address, now);
    auto block = build(*previous, *previous, {tx1, tx2}, now);
    const std::vector<BlockCheckFunction> roots = {validator->checkStateMerkleHash(),
                                                   validator->checkTransactionMerkleHash(),
                                                   validator->checkReceiptMerkleHash()};
    EXPECT_EQ(run(roots, *block), "accepted");
    // Works on a copy and reverses its lists while the declared roots stay as they are; passing
    // shows that the position of an entry does not enter into the root. The two transfers make the
    // reversal a real change.
    MainBlock shuffled(*block);
    auto transfers = shuffled.getTransferTxList();
    std::reverse(transfers.begin(), transfers.end());
    shuffled.setTransferTxList(transfers);
    auto receipts = shuffled.getReceipts();
    std::reverse(receipts.begin(), receipts.end());
    shuffled.setReceipts(receipts);
    auto accounts = shuffled.getAccountStateList();
    std::reverse(accounts.begin(), accounts.end());
    shuffled.setAccountStateList(accounts);
    EXPECT_EQ(run(roots, shuffled), "accepted");

    MainBlock noTransactions(*block);
    // The reward is a leaf of the transaction root too, so both lists must be emptied to leave no
    // leaves at all.
    noTransactions.setRewardTxList({});
    noTransactions.setTransferTxList({});
    EXPECT_EQ(run({validator->checkTransactionMerkleHash()}, noTransactions),
              refusal("Invalid transaction merkle hash in block: height #", noTransactions));
    MainBlock noReceipts(*block);
    noReceipts.setReceipts({});
    EXPECT_EQ(run({validator->checkReceiptMerkleHash()}, noReceipts),
              refusal("Invalid receipt merkle hash in block: height #", noReceipts));

    // With no leaves there is nothing to compare a root with, and the answer is false for both
    // texts.
    EXPECT_FALSE(MainBlockValidator::verifyMerkleRootHash(std::string(64, '0'), {}));
    EXPECT_FALSE(MainBlockValidator::verifyMerkleRootHash("", {}));
}

TEST_P(MainBlockValidatorTest, WrongTransactionRootPassesLightNotFull) {
    auto block = build(*previous, *previous, {transfer(alice, 0, "10", bob.address, now)}, now);
    // The header is signed again below, so its hash and signature hold and the wrong root is the
    // one thing left to refuse.
    block->setTransactionMerkleHash(std::string(64, 'e'));
    test::signBlock(*block, producer);
    // The light list has no check of the transaction root, so the block passes it; the full list
    // below compares the root with the transactions.
    EXPECT_EQ(run(validator->checkLight(), *block), "accepted");
    EXPECT_EQ(run(validator->checkFull(), *block),
              refusal("Invalid transaction merkle hash in block: height #", *block));
    EXPECT_TRUE(
        validator->verify(*block, *previous, *previous, true, BlockValidationPipeline(validator->checkLight())));
    EXPECT_FALSE(
        validator->verify(*block, *previous, *previous, true, BlockValidationPipeline(validator->checkFull())));
}

TEST_P(MainBlockValidatorTest, CatchUpListIgnoresLastMainBlockAndFlag) {
    auto block = build(*previous, *previous, {transfer(alice, 0, "10", bob.address, now)}, now);
    // Differs from previous in height, timestamp and root. Any check in the catch-up list that
    // read the last main block would be likely to answer differently.
    auto unrelated = test::previousBlock(7, 1, std::string(64, '9'));
    EXPECT_EQ(outcome(validator->checkFullOnSync(), *block, *previous, *unrelated, false), "accepted");
    MainBlock broken(*block);
    // A refusal must not depend on the last main block either: the missing receipts break the
    // receipt root, with the same message both times.
    broken.setReceipts({});
    EXPECT_EQ(outcome(validator->checkFullOnSync(), broken, *previous, *previous, false),
              outcome(validator->checkFullOnSync(), broken, *previous, *unrelated, false));
}

TEST_P(MainBlockValidatorTest, CatchUpListPassesTransactionRulesUnchanged) {
    auto forged = transfer(alice, 0, "10", bob.address, now);
    forged->setSenderAddress(bob.address);  // signed again below by alice's key: valid signature, wrong sender
    alice.sign(*forged, chain());
    auto block = build(*previous, *previous, {}, now);
    block->setTransferTxList({forged});
    // The list was replaced after the block was built, so the root has to be computed anew from
    // the forged transfer and the reward. With the old root the transaction root check would
    // refuse first and the sender rule would never run.
    std::vector<std::string> leaves = {forged->getHash(), block->getRewardTxList().front()->getHash()};
    block->setTransactionMerkleHash(HashUtils::merkleRoot(leaves));
    test::signBlock(*block, producer);
    // The message is the transaction rule's own, without the block's height and hash, unlike the
    // refusals of the block checks.
    EXPECT_EQ(run(validator->checkFullOnSync(), *block, false), "Incorrect sender address");

    // The reward is signed by the producer for the treasury's address: never held to the sender rule.
    EXPECT_EQ(run({validator->checkTransactionsSignatures()}, *build(*previous, *previous, {}, now), false),
              "accepted");

    auto tampered = build(*previous, *previous, {}, now);
    // Changes the amount after signing, so the hash the reward carries no longer matches its
    // contents.
    tampered->getRewardTxList().front()->setReward(Decimal::parse("1"));
    EXPECT_EQ(run({validator->checkTransactionsHashes()}, *tampered, false), "Incorrect hash");
}

TEST_P(MainBlockValidatorTest, RewardRules) {
    const auto check = std::vector<BlockCheckFunction>{validator->checkRewardTransaction()};
    auto none = bare();
    EXPECT_EQ(run(check, *none), refusal("Missing reward transaction in block: height #", *none));

    auto two = bare();
    // The second reward is a millisecond later, which makes them two distinct transactions. The
    // message gives the number found, here 2.
    two->setRewardTxList({reward(now, 41), reward(now + 1, 41)});
    EXPECT_EQ(run(check, *two),
              "A block must carry exactly one reward transaction (found 2): height #41, hash " + two->getHash());

    auto right = bare();
    right->setRewardTxList({reward(now, 41)});
    EXPECT_EQ(run(check, *right), "accepted");

    auto otherCase = bare();
    auto upperWallet = reward(now, 41);
    std::string upper = wallet.address;
    // Starts at index 2 to leave the address prefix alone and change just the digits behind it.
    for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    // An address without letters would come out unchanged, and the case would then prove nothing
    // about letter case.
    ASSERT_NE(upper, wallet.address);
    upperWallet->setRecipientAddress(upper);
    producer.sign(*upperWallet, chain());
    otherCase->setRewardTxList({upperWallet});
    EXPECT_EQ(run(check, *otherCase), "accepted");

    auto otherSigner = bare();
    auto foreign = reward(now, 41);
    // Amount and recipient stay right, so the refusal can come only from the signer, who is not
    // the holder of the block's public key.
    bob.sign(*foreign, chain());
    otherSigner->setRewardTxList({foreign});
    EXPECT_EQ(run(check, *otherSigner),
              refusal("Reward transaction is not signed by the block producer: height #", *otherSigner));

    auto elsewhere = bare();
    auto toBob = reward(now, 41);
    // Signed by the producer again after the change, so the signer rule holds and the recipient is
    // what gets refused.
    toBob->setRecipientAddress(bob.address);
    producer.sign(*toBob, chain());
    elsewhere->setRewardTxList({toBob});
    EXPECT_EQ(run(check, *elsewhere),
              refusal("Reward transaction does not pay the producer's wallet: height #", *elsewhere));

    auto wrongAmount = bare();
    wrongAmount->setRewardTxList({reward(now, 41, "1.5")});
    // The amount is compared only for a new block: 1.5 passes with the flag off and is refused
    // with it on.
    EXPECT_EQ(run(check, *wrongAmount, false), "accepted");
    EXPECT_EQ(run(check, *wrongAmount, true),
              refusal("Invalid fee of reward transaction in block: height #", *wrongAmount));

    auto badSignature = bare();
    auto unsigned_ = reward(now, 41);
    // The producer's key makes this signature, but over another hash. The signer rule is met and
    // the signature itself fails.
    unsigned_->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(std::string(64, '3')), producer.privateKey));
    badSignature->setRewardTxList({unsigned_});
    EXPECT_EQ(run(check, *badSignature), refusal("Invalid reward transaction in block: height #", *badSignature));

    // The reward is never held to the block-time window.
    auto old = bare();
    // Seven hours are 25,200,000 ms, beyond the 21,600,000 ms at which a transfer becomes too old
    // for its block.
    old->setRewardTxList({reward(now - 7 * 3600 * 1000, 41)});
    EXPECT_EQ(run(check, *old), "accepted");
}

TEST_P(MainBlockValidatorTest, ProducerWithoutStateIsNotARefusal) {
    auto block = bare();
    auto tx = reward(now, 41);
    bob.sign(*tx, chain());
    block->setRewardTxList({tx});
    // The block's key is set to bob's as well, so the signer rule holds and the run gets as far as
    // looking up the producer. The fixture registers no producer under bob's key.
    block->setPublicKey(bob.publicKeyHex);
    // The failed lookup is not a refusal: NotFoundException passes through verify() instead of
    // becoming false.
    EXPECT_THROW(validator->verify(*block, *previous, *previous, true,
                                   BlockValidationPipeline({validator->checkRewardTransaction()})),
                 NotFoundException);
}

TEST_P(MainBlockValidatorTest, VerifyReward) {
    consensus.setRewardBlock(Decimal::parse("10"));
    struct Case {
        const char* treasury;
        const char* reward;
        bool due;
    };
    // The reward due is the smaller of the treasury's balance and the schedule. With 10 scheduled,
    // a treasury of 3 owes 3 and one of 12 owes 10. Amounts are compared by value, so 3.00000000
    // equals 3.
    const std::vector<Case> cases = {{"3", "3", true},   {"3", "3.00000000", true},   {"3", "10", false},
                                     {"12", "10", true}, {"12", "10.00000000", true}, {"12", "12", false},
                                     {"12", "3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.treasury) + " / " + c.reward);
        // Overwrites the treasury balance left by the fixture or by the case before.
        store(account(consensus.getGenesisAddress(), c.treasury));
        // Makes sure that height 1 really schedules 10, on which the whole table rests.
        ASSERT_EQ(consensus.scheduledReward(1).compareTo(Decimal::parse("10")), 0);
        EXPECT_EQ(validator->verifyReward(Decimal::parse(c.reward), 1), c.due);
    }
}

TEST_P(MainBlockValidatorTest, KindChecks) {
    // A case fills one list and names the one check to run, so the placeholder roots of the block
    // never come into play.
    struct Case {
        const char* name;
        std::function<void(MainBlock&)> fill;
        BlockCheckFunction check;
        std::string prefix;  // "" when the block passes
    };
    const test::Signer carol{15};
    const std::string key = producer.publicKeyHex;
    std::string keyUpper = key;
    for (char& c : keyUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"no transactions of a kind", [](MainBlock&) {}, validator->checkTransferTransactions(), ""},
        {"a valid transfer", [&](MainBlock& b) { b.setTransferTxList({transfer(alice, 0, "1", bob.address, now)}); },
         validator->checkTransferTransactions(), ""},
        {"transfer ahead of the block time",
         [&](MainBlock& b) { b.setTransferTxList({transfer(alice, 0, "1", bob.address, now + 120001)}); },
         validator->checkTransferTransactions(), "Invalid transfer transactions in block: height #"},
        {"transfer at the bounds of the block time",
         [&](MainBlock& b) {
             // Both bounds are inclusive: 120,000 ms ahead of the block and 21,600,000 ms, or 6
             // hours, behind it. One millisecond more on either side is refused in the cases next
             // to this one.
             b.setTransferTxList({transfer(alice, 0, "1", bob.address, now + 120000),
                                  transfer(alice, 1, "1", bob.address, now - 21600000)});
         },
         validator->checkTransferTransactions(), ""},
        {"transfer older than 6 h at its block",
         [&](MainBlock& b) { b.setTransferTxList({transfer(alice, 0, "1", bob.address, now - 21600001)}); },
         validator->checkTransferTransactions(), "Invalid transfer transactions in block: height #"},
        {"second transfer broken",
         [&](MainBlock& b) {
             // The first transfer is valid and the second pays 0.001 instead of 0.01, so the check
             // has to look past the first entry.
             b.setTransferTxList(
                 {transfer(alice, 0, "1", bob.address, now), transfer(alice, 1, "1", bob.address, now, "0.001")});
         },
         validator->checkTransferTransactions(), "Invalid transfer transactions in block: height #"},
        {"malformed recipient", [&](MainBlock& b) { b.setTransferTxList({transfer(alice, 0, "1", "0X12", now)}); },
         validator->checkTransferTransactions(), "Invalid transfer transactions in block: height #"},
        {"second transfer signed with another key",
         [&](MainBlock& b) {
             auto forged = transfer(alice, 1, "1", bob.address, now);
             // The signature is a real one, made by bob for a transfer of his own, and so fits
             // neither alice's key nor this transaction.
             forged->setSignature(transfer(bob, 1, "1", bob.address, now)->getSignature());
             b.setTransferTxList({transfer(alice, 0, "1", bob.address, now), forged});
         },
         validator->checkTransferTransactions(), "Invalid transfer transactions in block: height #"},
        {"a signature that is not Base64",
         [&](MainBlock& b) {
             auto broken = transfer(alice, 0, "1", bob.address, now);
             // For a transaction, a signature that cannot be decoded is a refusal of the block.
             // The block's own signature is treated differently and raises std::invalid_argument.
             broken->setSignature("***");
             b.setTransferTxList({broken});
         },
         validator->checkTransferTransactions(), "Invalid transfer transactions in block: height #"},
        {"two registrations of one key from two senders",
         [&](MainBlock& b) {
             // Either registration would be valid alone. The block is refused because one key is
             // registered twice, even though the senders differ.
             b.setPromoterTxList({registration(alice, key), registration(bob, key)});
         },
         validator->checkPromoterTransactions(), "Invalid promoter transactions in block: height #"},
        {"keys differing in letter case",
         [&](MainBlock& b) {
             // Keys are compared as text for duplicates, so the same key in another letter case
             // counts as a second one here.
             b.setPromoterTxList({registration(alice, key), registration(bob, keyUpper)});
         },
         validator->checkPromoterTransactions(), ""},
        {"registration with the wrong fee",
         [&](MainBlock& b) {
             auto tx = registration(alice, key);
             // Signed again after the change, so hash and signature hold and the fee is what gets
             // refused.
             tx->setFee(Decimal::parse("0.01"));
             alice.sign(*tx, chain());
             b.setPromoterTxList({tx});
         },
         validator->checkPromoterTransactions(), "Invalid promoter transactions in block: height #"},
        {"registration outside the block time",
         [&](MainBlock& b) {
             auto tx = registration(alice, key);
             // 200,000 ms is past the 120,000 ms a transaction may be ahead of its block.
             tx->setTimestamp(now + 200000);
             alice.sign(*tx, chain());
             b.setPromoterTxList({tx});
         },
         validator->checkPromoterTransactions(), "Invalid promoter transactions in block: height #"},
        {"exit outside the block time",
         [&](MainBlock& b) {
             // One millisecond older than the 6 hours allowed.
             auto tx = std::make_shared<ExitPromoterTx>(now - 21600001, Decimal::parse("0.01"), alice.address, "", "",
                                                        "", key);
             alice.sign(*tx, chain());
             b.setExitPromoterTxList({tx});
         },
         validator->checkExitPromoterTransactions(), "Invalid exit-promoter transactions in block: height #"},
        {"a valid exit",
         [&](MainBlock& b) {
             auto tx = std::make_shared<ExitPromoterTx>(now, Decimal::parse("0.01"), alice.address, "", "", "", key);
             alice.sign(*tx, chain());
             b.setExitPromoterTxList({tx});
         },
         validator->checkExitPromoterTransactions(), ""},
        {"duplicate offense from two reporters",
         [&](MainBlock& b) {
             // Same offender, slot 5 and stage 2; a different reporter does not make it another
             // offense. The evidence is forged too, so the message also shows that duplicates are
             // looked for before the evidence.
             b.setSlashingTxList({slashing(alice, key, 5, 2), slashing(bob, key, 5, 2)});
         },
         validator->checkSlashingTransactions(), "Duplicate slashing offense in block: height #"},
        {"same slot, other stage: past the duplicate rule, refused for its evidence",
         [&](MainBlock& b) {
             // The stage is part of what identifies an offense, so slot 5 at stage 2 and at stage
             // 3 are two offenses.
             b.setSlashingTxList({slashing(alice, key, 5, 2), slashing(bob, key, 5, 3)});
         },
         validator->checkSlashingTransactions(), "Invalid slashing transactions in block: height #"},
        {"token transaction outside the block time", [&](MainBlock& b) { b.setTokenTxList({tokenTx(now + 120001)}); },
         validator->checkTokenTransactions(), "Invalid token transactions in block: height #"},
        {"a valid token creation",
         [&](MainBlock& b) {
             auto tx = tokenTx(now);
             // Puts the creation fee in place of the 0.01 from tokenTx(); the hash changes with
             // it, hence the new signature.
             tx->setFee(consensus.getFeeCreateTokenTx());
             alice.sign(*tx, chain());
             b.setTokenTxList({tx});
         },
         validator->checkTokenTransactions(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh block for each case, so no list carries over from the one before.
        auto b = bare();
        c.fill(*b);
        test::signBlock(*b, producer);
        EXPECT_EQ(run({c.check}, *b), c.prefix.empty() ? "accepted" : refusal(c.prefix, *b));
    }
}

TEST_P(MainBlockValidatorTest, SlashingCount) {
    const auto check = std::vector<BlockCheckFunction>{validator->checkSlashingTransactions()};
    MainBlock::SlashingTxList reports;
    // Slots 0 to 7 keep the eight reports distinct; a repeated slot would be refused as a
    // duplicate offense instead.
    for (int i = 0; i < 8; ++i) reports.push_back(slashing(alice, producer.publicKeyHex, i, 2));
    auto eight = bare();
    eight->setSlashingTxList(reports);
    // Eight pass the count rule; the forged evidence is what refuses them.
    EXPECT_EQ(run(check, *eight), refusal("Invalid slashing transactions in block: height #", *eight));
    reports.push_back(slashing(alice, producer.publicKeyHex, 8, 2));
    auto nine = bare();
    nine->setSlashingTxList(reports);
    // The evidence of these nine is just as forged, so this message shows that the count is
    // checked first. A block may carry 8 reports at most.
    EXPECT_EQ(run(check, *nine), "Too many slashing transactions in block: height #41 (9 > 8)");
}

TEST_P(MainBlockValidatorTest, VotesOfTwoEpochsRefuseTheBlock) {
    // Epoch 5 holds main block 31, epoch 6 main block 33; the block checked is at 41.
    const auto blocks = test::storeChain(*L().mainBlockRepo, *L().genesisBlockRepo, 30, "GMGM", 5);
    // Builds a report with real evidence: bob signs a vote for each of the two hashes at the same
    // stage and slot, and alice reports him. Stage 2 and slot 1 in the digest must match those in
    // the transaction, or the votes would not verify.
    const auto report = [&](const std::string& a, const std::string& b) {
        const auto vote = [&](const std::string& h) {
            return bob.signText(EquivocationProof::voteDigest(2, h, bob.publicKeyHex, 1));
        };
        auto tx = std::make_shared<SlashingTx>(now, Decimal(), alice.address, "", "", "", bob.publicKeyHex, 1, 2, a,
                                               vote(a), b, vote(b));
        alice.sign(*tx, chain());
        return tx;
    };
    auto crossing = bare();
    // Both votes are genuine, but they are for blocks of two different epochs, where the same slot
    // number means two different slots. That is no double vote.
    crossing->setSlashingTxList({report(blocks[0], blocks[1])});
    EXPECT_EQ(run({validator->checkSlashingTransactions()}, *crossing),
              refusal("Invalid slashing transactions in block: height #", *crossing));

    auto oneEpoch = bare();
    // The second hash belongs to no stored block, so nothing places the two votes in different
    // epochs and the report stands.
    oneEpoch->setSlashingTxList({report(blocks[1], std::string(64, 'f'))});
    EXPECT_EQ(run({validator->checkSlashingTransactions()}, *oneEpoch), "accepted");
}

TEST_P(MainBlockValidatorTest, RefusalLeavesTheCallersTransactionIntact) {
    auto none = bare();
    const BlockValidationPipeline reward({validator->checkRewardTransaction()});
    {
        // As a commit does: the chain lock first, then the transaction the validation joins.
        WriteGuard hold(*L().chainLock);
        // The validation joins this open transaction. Its refusal must undo nothing of what the
        // caller wrote before it.
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            store(account(bob.address, "42"));
            // verify() answers false and does not throw, so the lambda returns normally and the
            // outer transaction commits.
            EXPECT_FALSE(validator->verify(*none, *previous, *previous, true, reward));
        });
    }
    // Read after the commit: a balance of 42 shows that the write made before the refusal was
    // kept.
    EXPECT_EQ(L().stateManager->walletBalanceByAddress(bob.address).compareTo(Decimal::parse("42")), 0);
}

// TEST_P bodies run only for the parameters of an instantiation; without this line none of the
// tests above would run.
VELMORA_INSTANTIATE_DB_TEST(MainBlockValidatorTest);

}  // namespace
}  // namespace velmora
