/*
 * Applies small batches of promoter, exit, token and slashing transactions to a prepared ledger
 * and compares the receipts, or the refusal text, with exact strings. A test puts accounts,
 * promoters and tokens into the ledger with store, builds transactions with the helpers and hands
 * them to run, which calls process and turns the outcome into one string. The effects of a run are
 * then read from pool, through coins and promoterIn or directly. The next run begins again from
 * the stored state, which is why nonces go back to 0. The slashing tests add signed votes to the
 * same helpers.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/transaction/TxWorld.h"
#include "support/LedgerSamples.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/TokenOp.h"

namespace velmora {
namespace {

const std::string kProducer = "0x1111111111111111111111111111111111111111";
const std::string kOwner = "0xaaaa000000000000000000000000000000000001";
// Must stay in lower case: the mixed-case transfer below looks up the credited balance under this
// spelling.
const std::string kOther = "0xbbbb000000000000000000000000000000000002";
const std::string kKey = "02" + std::string(64, 'e');

class KindExecutionTest : public test::TxWorld {
protected:
    using Txs = std::vector<VelmoraTxManager::TxPtr>;

    // Costs the sender 2003 in total, the deposit of 2000 plus the fee of 3. The timestamp 5000
    // comes back as the promoter's create date.
    std::shared_ptr<PromoterTx> registration(const std::string& from, int64_t nonce, const std::string& key = kKey) {
        auto tx = std::make_shared<PromoterTx>(5000, Decimal::parse("3"), from, next(), "s", "pk", key,
                                               Decimal::parse("2000"));
        tx->setNonce(nonce);
        return tx;
    }
    std::shared_ptr<ExitPromoterTx> exit(const std::string& from, int64_t nonce, const std::string& key = kKey) {
        auto tx = std::make_shared<ExitPromoterTx>(5000, Decimal::parse("0.01"), from, next(), "s", "pk", key);
        tx->setNonce(nonce);
        return tx;
    }
    // Takes the amount before the cap, while the TokenTx constructor wants the cap first. An
    // omitted value stays nullopt and does not become zero, so tests can provoke the "lacks its
    // cap" and "lacks its recipient" refusals. The op is a plain int8_t so that values outside
    // TokenOp can be passed.
    std::shared_ptr<TokenTx> token(const std::string& from, int64_t nonce, int8_t op, const std::string& id,
                                   std::optional<int64_t> amount, std::optional<int64_t> cap = std::nullopt,
                                   std::optional<std::string> recipient = std::nullopt,
                                   const std::string& fee = "0.01") {
        auto tx = std::make_shared<TokenTx>(5000, Decimal::parse(fee), from, next(), "s", "pk", op, id, "SYM", "Name",
                                            2, cap ? std::optional<BigInt>(BigInt(*cap)) : std::nullopt,
                                            amount ? std::optional<BigInt>(BigInt(*amount)) : std::nullopt, recipient);
        tx->setNonce(nonce);
        return tx;
    }
    // Gives the hashes h1, h2 and so on. They must differ within a test, since a created token
    // takes its id from the hash of its transaction.
    std::string next() { return fmt::format("h{}", ++seq); }

    // The message of the apply failure, or the receipt lines joined by " | ".
    std::string run(const Txs& txs, int64_t height = 1) {
        // Other exception types are not caught here, so they fail the test instead of passing as a
        // refusal.
        try {
            std::string out;
            for (const auto& r : process(txs, kProducer, height)) {
                // A transaction without receipt lines adds neither text nor separator, so a run
                // that writes no lines gives an empty string.
                for (const auto& l : test::lines(*r)) out += (out.empty() ? "" : " | ") + l;
            }
            return out;
        } catch (const VelmoraTxManager::TransactionApplyException& e) {
            return std::string("refused: ") + e.what();
        }
    }
    // Trailing zeros are stripped so that the expected strings don't depend on the scale of the
    // balance. A missing account gives "absent", which keeps it apart from an account holding "0".
    std::string coins(const std::string& address) {
        auto s = std::dynamic_pointer_cast<const AccountState>(pool->get(address));
        return s ? s->getBalance().stripTrailingZeros().toPlainString() : "absent";
    }
    // Gives null both for an unknown key and for a state of another type, as the cast fails in
    // either case.
    std::shared_ptr<const PromoterState> promoterIn(const std::string& key) {
        return std::dynamic_pointer_cast<const PromoterState>(pool->get(key));
    }
    int seq = 0;
};

TEST_P(KindExecutionTest, RegistrationPaysDepositAndFee) {
    store(account(kOwner, "2003"));
    const std::string T = treasury();
    // The deposit goes to the treasury on its own line, marked with the promoter key. The fee of 3
    // is then split 20 to 80: 0.6 for the treasury and 2.4 for the producer.
    EXPECT_EQ(run({registration(kOwner, 0)}), kOwner + ">" + T + " 2000 " + kKey + " | " + kOwner + ">" + T +
                                                  " 0.6 | " + kOwner + ">" + kProducer + " 2.4");
    // 2003 - 2000 - 0.6 - 2.4 leaves exactly 0, so a balance that just covers deposit and fee is
    // enough.
    EXPECT_EQ(coins(kOwner), "0");
    EXPECT_EQ(coins(T), "2000.6");
    ASSERT_TRUE(promoterIn(kKey));
    EXPECT_EQ(promoterIn(kKey)->getWalletAddress(), kOwner);
    EXPECT_EQ(promoterIn(kKey)->getCreateDate(), 5000);

    // Twice in one block: the second sees the first in the working set.
    store(account(kOwner, "10000"));
    EXPECT_EQ(run({registration(kOwner, 0), registration(kOwner, 1)}),
              "refused: Promoter " + kKey + " is already registered");
    // Exited or banned keys stay registered.
    for (bool banned : {false, true}) {
        store(promoter(kKey, kOwner, 1, banned, !banned));
        EXPECT_EQ(run({registration(kOwner, 0)}), "refused: Promoter " + kKey + " is already registered");
    }
}

TEST_P(KindExecutionTest, ExitRules) {
    store(account(kOwner, "10000"), account(kOther, "10"));
    EXPECT_EQ(run({exit(kOwner, 0)}), "refused: Promoter " + kKey + " is not registered");
    // Registered earlier in the same block: found in the working set.
    EXPECT_EQ(run({registration(kOwner, 0), exit(kOwner, 1)}).substr(0, 8), kOwner.substr(0, 8));
    EXPECT_TRUE(promoterIn(kKey)->getExited());

    store(promoter(kKey, kOwner, 1, true, false));  // banned, not exited: may still exit
    // An exit writes no line for the deposit, just the split fee: 0.01 gives 0.002 and 0.008.
    EXPECT_EQ(run({exit(kOwner, 0)}), kOwner + ">" + treasury() + " 0.002 | " + kOwner + ">" + kProducer + " 0.008");
    EXPECT_EQ(run({exit(kOther, 0)}), "refused: Sender " + kOther + " is not the owner wallet of promoter " + kKey);
    // The exit two lines above was not stored, so the first exit here succeeds and the second one
    // is refused.
    EXPECT_EQ(run({exit(kOwner, 0), exit(kOwner, 1)}), "refused: Promoter " + kKey + " has already exited");
}

TEST_P(KindExecutionTest, TokenOperations) {
    // Only kOwner is the wallet of a promoter, which makes kOther the funded sender without
    // validator status.
    store(account(kOwner, "100"), account(kOther, "100"), promoter(kKey, kOwner, 1));
    const std::string T = treasury();
    const std::string fee = " | " + kOwner + ">" + T + " 1 | " + kOwner + ">" + kProducer + " 4";

    // CREATE without amount: supply 0, no balance, quantity 0 on its line; pays 5 (1 to the treasury).
    auto bare = token(kOwner, 0, TokenOp::CREATE, "", std::nullopt, 10, std::nullopt, "5");
    EXPECT_EQ(run({bare}), kOwner + ">" + kOwner + " 0 CREATE:" + bare->getHash() + fee);
    // A supply of 0 leaves no balance entry at all, rather than an entry holding zero.
    EXPECT_FALSE(pool->get("tokbal:" + bare->getHash() + ":" + kOwner));
    EXPECT_EQ(coins(kOwner), "95");

    // Only validators create; status comes from the stored promoters.
    EXPECT_EQ(run({token(kOther, 0, TokenOp::CREATE, "", 1, 10, std::nullopt, "5")}),
              "refused: Only validators can create tokens");
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::CREATE, "", 1, std::nullopt, std::nullopt, "5")}),
              "refused: Token transaction lacks its cap");

    // Cap and minted supply are both 1000, so minting a single unit already breaks the cap: 1000 +
    // 1 = 1001.
    store(std::make_shared<TokenState>("tok", "SYM", "Name", 0, BigInt(1000), BigInt(1000), kOwner),
          holding("tok", kOwner, 1000));
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::MINT, "tok", 1)}), "refused: Token tok mint exceeds cap (1001 > 1000)");
    EXPECT_EQ(run({token(kOther, 0, TokenOp::MINT, "tok", 1)}), "refused: Only the token issuer can mint");
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::MINT, "nope", 1)}), "refused: Unknown token nope");
    // The op has to appear in the message as a number, although int8_t is a character type that
    // streams would print as a character.
    EXPECT_EQ(run({token(kOwner, 0, 9, "tok", 1)}), "refused: Unknown token op 9");
    EXPECT_EQ(run({token(kOwner, 0, -3, "tok", 1)}), "refused: Unknown token op -3");

    // BURN of everything, then two MINTs seeing each other, then SETCAP at and below the supply.
    EXPECT_NE(
        run({token(kOwner, 0, TokenOp::BURN, "tok", 1000), token(kOwner, 1, TokenOp::MINT, "tok", 600),
             token(kOwner, 2, TokenOp::MINT, "tok", 400), token(kOwner, 3, TokenOp::SETCAP, "tok", std::nullopt, 1000)})
            .find("SETCAP:tok"),
        std::string::npos);
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::MINT, "tok", 1), token(kOwner, 1, TokenOp::MINT, "tok", 1)}),
              "refused: Token tok mint exceeds cap (1001 > 1000)");
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::SETCAP, "tok", std::nullopt, 999)}),
              "refused: Token tok cap 999 below minted supply 1000");
    // 2000 lies above the supply, so the issuer rule is the one that refuses.
    EXPECT_EQ(run({token(kOther, 0, TokenOp::SETCAP, "tok", std::nullopt, 2000)}),
              "refused: Only the token issuer can change the cap");
    EXPECT_EQ(run({token(kOther, 0, TokenOp::BURN, "tok", 1)}), "refused: Only the token issuer can burn");

    // TRANSFER: any holder; a mixed-case recipient is credited in lower case, the line keeps its spelling.
    const std::string mixed = "0xBBBB000000000000000000000000000000000002";
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::TRANSFER, "tok", 10, std::nullopt, mixed)}),
              kOwner + ">" + mixed + " 10 TRANSFER:tok | " + kOwner + ">" + T + " 0.002 | " + kOwner + ">" + kProducer +
                  " 0.008");
    auto held = std::dynamic_pointer_cast<const TokenBalanceState>(pool->get("tokbal:tok:" + kOther));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getBalance(), BigInt(10));
    // The 10 units credited in the run before are gone, since that run was not stored; hence the
    // balance of 0 in the message.
    EXPECT_EQ(run({token(kOther, 0, TokenOp::TRANSFER, "tok", 1, std::nullopt, kOwner)}),
              "refused: Insufficient token tok balance for " + kOther + ": 0 < 1");
    // The first 50 characters cover the sender, the arrow and the start of the recipient, which
    // rules out a refusal.
    EXPECT_EQ(run({token(kOwner, 0, TokenOp::TRANSFER, "tok", 5, std::nullopt, kOwner)}).substr(0, 50),
              (kOwner + ">" + kOwner + " 5 TRANSFER:tok").substr(0, 50));
    auto own = std::dynamic_pointer_cast<const TokenBalanceState>(pool->get("tokbal:tok:" + kOwner));
    // Sending to oneself must leave 1000. Working on separate copies for debit and credit would
    // end at 995 or 1005.
    EXPECT_EQ(own->getBalance(), BigInt(1000));

    // The fee comes after the operation: a sender who cannot pay it still fails the whole step.
    store(account(kOther, "0"), holding("tok", kOther, 5));
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(run({token(kOther, 0, TokenOp::TRANSFER, "tok", 1, std::nullopt, kOwner)})
                  .rfind("refused: Insufficient balance", 0),
              0u);
    // This sender has no coins either, yet the missing recipient is reported, because the
    // operation is checked before the fee.
    EXPECT_EQ(run({token(kOther, 0, TokenOp::TRANSFER, "tok", 1)}), "refused: Token transaction lacks its recipient");
}

// Adds reports whose votes carry real signatures, as the evidence is verified when the step is
// applied. The offender's public key doubles as the key of the stored promoter.
class SlashingExecutionTest : public KindExecutionTest {
protected:
    // Builds evidence of a double vote: one signer signs two different block hashes for the same
    // slot and stage. Passing the same hash twice, or changing a hash afterwards, makes the proof
    // invalid. Without a sender the reporter files it, and without a signer the offender is
    // accused.
    std::shared_ptr<SlashingTx> report(int64_t nonce, int64_t slot, int32_t stage = 2, const std::string& fee = "0",
                                       const std::string& from = "", const test::Signer* who = nullptr,
                                       const std::string& a = std::string(64, 'a'),
                                       const std::string& b = std::string(64, 'b')) {
        const test::Signer& o = who ? *who : offender;
        auto vote = [&](const std::string& h) {
            // The digest covers stage, hash, public key and slot, so a signature fits just that
            // one vote.
            return o.signText(EquivocationProof::voteDigest(stage, h, o.publicKeyHex, slot));
        };
        auto tx = std::make_shared<SlashingTx>(5000, Decimal::parse(fee), from.empty() ? reporter : from, next(), "s",
                                               "pk", o.publicKeyHex, slot, stage, a, vote(a), b, vote(b));
        tx->setNonce(nonce);
        return tx;
    }
    test::Signer offender{33};
    const std::string reporter = kOther;
};

TEST_P(SlashingExecutionTest, OffenceBanAndBounty) {
    store(account(treasury(), "100"), account(reporter, "1"), promoter(offender.publicKeyHex, kOwner, 1));
    const std::string offence = reporter + ">" + offender.publicKeyHex + " 0 SLASH:equivocation slot=";
    const std::string bounty = " | " + treasury() + ">" + reporter + " 5 SLASH:reporter_bounty";

    // A fee on the report is never charged.
    EXPECT_EQ(run({report(0, 7, 2, "0.5")}), offence + "7" + bounty);
    EXPECT_EQ(coins(reporter), "6");
    EXPECT_EQ(coins(treasury()), "95");
    EXPECT_FALSE(promoterIn(offender.publicKeyHex)->getBanned());

    // The second offence bans; a third, or the same offence again, writes nothing and pays nothing.
    EXPECT_EQ(run({report(0, 7), report(1, 8, 1)}),
              offence + "7" + bounty + " | " + offence + "8 (permanent ban)" + bounty);
    EXPECT_TRUE(promoterIn(offender.publicKeyHex)->getBanned());
    EXPECT_EQ(run({report(0, 7), report(1, 8, 1), report(2, 9)}),
              offence + "7" + bounty + " | " + offence + "8 (permanent ban)" + bounty);
    // Both reports name slot 7. The repeat doesn't count as a second offence, so no ban follows.
    EXPECT_EQ(run({report(0, 7), report(1, 7)}), offence + "7" + bounty);
    auto account = std::dynamic_pointer_cast<const AccountState>(pool->get(reporter));
    // The repeated report wrote no lines but still used up its nonce.
    EXPECT_EQ(account->getNonce(), 2);

    // Bad evidence fails the step.
    auto forged = report(0, 7);
    // Two votes for the same hash contradict nothing, and the second signature no longer matches
    // its hash.
    forged->setHashB(forged->getHashA());
    EXPECT_EQ(run({forged}), "refused: Invalid equivocation proof in slashing transaction " + forged->getHash());
}

TEST_P(SlashingExecutionTest, BountyReadsTheCommittedTreasury) {
    // The treasury is 0.00000001 short of the bounty. It is then left out completely, not paid in
    // part, while the offence is still recorded.
    store(account(treasury(), "4.99999999"), account(reporter, "1"), promoter(offender.publicKeyHex, kOwner, 1));
    const std::string offence = reporter + ">" + offender.publicKeyHex + " 0 SLASH:equivocation slot=7";
    const std::string bounty = " | " + treasury() + ">" + reporter + " 5 SLASH:reporter_bounty";
    EXPECT_EQ(run({report(0, 7)}), offence);

    // The treasury reporting pays itself nothing.
    store(account(treasury(), "100"));
    EXPECT_EQ(run({report(0, 7, 2, "0", treasury())}),
              treasury() + ">" + offender.publicKeyHex + " 0 SLASH:equivocation slot=7");

    // The block's reward emptied the working-set treasury: the committed test passes, the working-set one does
    // not, and the offence is recorded without a bounty instead of failing the block and losing the evidence.
    store(account(treasury(), "10"));
    auto reward =
        std::make_shared<RewardTx>(5000, Decimal(), treasury(), "r", "s", "pk", Decimal::parse("10"), kProducer);
    const std::string rewardLine = treasury() + ">" + kProducer + " 10";
    // The reward stands second in the batch, but its line comes first: it is applied before the
    // report and takes the treasury from 10 to 0.
    EXPECT_EQ(run({report(0, 7), reward}), rewardLine + " | " + offence);
    EXPECT_EQ(coins(treasury()), "0");
    EXPECT_EQ(coins(reporter), "1");
    // An earlier bounty of the block leaves too little for the next one; each offence is recorded.
    store(account(treasury(), "7"));
    // The first bounty takes the treasury from 7 to 2, too little for another 5. The second
    // offence still brings the ban.
    EXPECT_EQ(run({report(0, 7), report(1, 8)}), offence + bounty + " | " + reporter + ">" + offender.publicKeyHex +
                                                     " 0 SLASH:equivocation slot=8 (permanent ban)");
    EXPECT_EQ(coins(treasury()), "2");

    // An unknown offender: no lines, the nonce still advances.
    store(account(treasury(), "100"));
    test::Signer stranger{44};
    EXPECT_EQ(run({report(0, 7, 2, "0", "", &stranger)}), "");
    EXPECT_EQ(std::dynamic_pointer_cast<const AccountState>(pool->get(reporter))->getNonce(), 1);
}

TEST_P(SlashingExecutionTest, VotesOfTwoEpochsFailTheStep) {
    store(account(treasury(), "100"), account(reporter, "1"), promoter(offender.publicKeyHex, kOwner, 1));
    // Epoch 1: main block 2; epoch 2: main blocks 4 and 5.
    const auto blocks = test::storeChain(*mainRepo, *ledger->genesisBlockRepo, 1, "GMGMM");
    const std::string proposal(64, 'f');
    auto crossing = report(0, 1, 2, "0", "", nullptr, blocks[0], blocks[1]);
    EXPECT_EQ(run({crossing}, 6), "refused: Invalid equivocation proof in slashing transaction " + crossing->getHash());
    // One hash belongs to no stored block, and the pair is still refused at height 6. The report
    // isn't kept, so its hash is unknown here and just the prefix is compared.
    EXPECT_EQ(run({report(0, 1, 2, "0", "", nullptr, proposal, blocks[0])}, 6).rfind("refused: ", 0), 0u);
    // A block below the later one does not see it.
    EXPECT_EQ(run({crossing}, 3), reporter + ">" + offender.publicKeyHex + " 0 SLASH:equivocation slot=1 | " +
                                      treasury() + ">" + reporter + " 5 SLASH:reporter_bounty");
    // Within one epoch the offence is recorded.
    EXPECT_EQ(run({report(0, 1, 2, "0", "", nullptr, blocks[1], blocks[2])}, 6),
              reporter + ">" + offender.publicKeyHex + " 0 SLASH:equivocation slot=1 | " + treasury() + ">" + reporter +
                  " 5 SLASH:reporter_bounty");
}

// Parameterised tests don't run until their suite is instantiated, and a derived fixture is a
// suite of its own, so both need a line.
VELMORA_INSTANTIATE_DB_TEST(KindExecutionTest);
VELMORA_INSTANTIATE_DB_TEST(SlashingExecutionTest);

}  // namespace
}  // namespace velmora
