/*
 * Runs token transactions through two rule lists: check(), which judges a transaction's own fields
 * against fixed limits and the configured creation fee, and checkNew(), which also compares it
 * with committed ledger state. A test describes the transaction as an Op, make() turns that into a
 * signed TokenTx, and test::outcome yields either "accepted" or the refusal's message. The intake
 * cases depend on rows put in place with store() beforehand, so their statements cannot be
 * reordered freely.
 */
#include <gtest/gtest.h>

#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/util/Clock.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {
namespace {

// The mixed letter case matters: the in-block transfer row expects it to be accepted, and the two
// malformed addresses are cut from it with substr.
const std::string kRecipient = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// The defaults describe a creation that the in-block rules accept, so a row changes only what it
// is about and a refusal can be traced to that change.
struct Op {
    int8_t op = TokenOp::CREATE;
    std::string fee = "5";
    std::string tokenId;
    std::string symbol = "VLM";
    std::string name = "Velmora Token";
    int32_t decimals = 2;
    std::optional<BigInt> cap = BigInt(1000);
    // May stay absent for a creation, where it is the initial supply; a mint without it is
    // refused.
    std::optional<BigInt> amount;
    std::optional<std::string> recipient;
};

// Builds a mint the in-block rules accept, which rows for the other operations reuse by changing
// op. It still carries the creation defaults, cap 1000 among them, so a row about a missing cap
// has to reset it.
Op mint(std::string fee = "0.01") {
    Op o;
    o.op = TokenOp::MINT;
    o.fee = std::move(fee);
    o.tokenId = "T";
    o.amount = BigInt(1);
    return o;
}

class TokenTxValidatorTest : public test::LedgerWorld {
protected:
    void SetUp() override {
        LedgerWorld::SetUp();
        // A skip or fatal failure inside the base SetUp only returns from that function, so this
        // one has to stop by itself before it touches the ledger.
        if (IsSkipped() || HasFatalFailure()) return;
        // Has to equal the default fee in Op; otherwise the creation rows would be refused for
        // their fee before reaching the rule they are about.
        consensus.setFeeCreateTokenTx(Decimal::parse("5"));
        validator = std::make_unique<TokenTxValidator>(*L().validatorCollaborators, consensus);
    }
    // Signing is the last step because the signature must cover the finished fields; the sender
    // address and the signing key come from the same signer.
    TokenTx make(const Op& o, const test::Signer& from) const {
        TokenTx tx(L().clock->nowMillis(), Decimal::parse(o.fee), from.address, "", "", "", o.op, o.tokenId, o.symbol,
                   o.name, o.decimals, o.cap, o.amount, o.recipient);
        from.sign(tx, chain());
        return tx;
    }
    TokenTx make(const Op& o) const { return make(o, issuer); }
    test::Signer issuer{8};
    test::Signer holder{9};
    std::unique_ptr<TokenTxValidator> validator;
};

// Exact messages also fix the order of rules: op 7 with fee 0.001 is refused for the fee, and only
// with 0.01 for the unknown op.
TEST_P(TokenTxValidatorTest, InBlockRules) {
    // Takes the Op by value and returns it, so each row alters its own copy.
    auto with = [](Op o, auto change) {
        change(o);
        return o;
    };
    // First value refused for a cap or an amount, while one less is accepted for a cap. It is
    // built from text because it does not fit a 64-bit integer.
    const BigInt e39 = BigInt("1000000000000000000000000000000000000000");
    // Symbol length is counted in UTF-16 units, not bytes: six emoji of two units each make 12 and
    // pass, seven make 14 and fail, and twelve accented letters pass although they take 24 bytes
    // in UTF-8.
    struct Case {
        const char* name;
        Op op;
        std::string outcome;
    } cases[] = {
        {"create fee written with zeros", with(Op{}, [](Op& o) { o.fee = "5.00000000"; }), "accepted"},
        {"create fee above", with(Op{}, [](Op& o) { o.fee = "6"; }), "Token creation fee should be 5"},
        {"create fee below", with(Op{}, [](Op& o) { o.fee = "4.99999999"; }), "Token creation fee should be 5"},
        {"mint minimum fee", mint("0.01"), "accepted"},
        {"mint below minimum fee", mint("0.00999999"), "Fee below the minimum 0.01"},
        {"unknown op low fee", with(mint("0.001"), [](Op& o) { o.op = 7; }), "Fee below the minimum 0.01"},
        {"unknown op", with(mint("0.01"), [](Op& o) { o.op = 7; }), "Unknown token op 7"},
        {"negative op", with(mint("0.01"), [](Op& o) { o.op = -1; }), "Unknown token op -1"},
        {"symbol of 12", with(Op{}, [](Op& o) { o.symbol = "ABCDEFGHIJKL"; }), "accepted"},
        {"symbol of 13", with(Op{}, [](Op& o) { o.symbol = "ABCDEFGHIJKLM"; }),
         "Token symbol must be 1..12 characters"},
        {"symbol of spaces", with(Op{}, [](Op& o) { o.symbol = "   "; }), "Token symbol must be 1..12 characters"},
        {"symbol of no-break spaces", with(Op{}, [](Op& o) { o.symbol = "\u00a0\u202f"; }),
         "Token symbol must be 1..12 characters"},
        {"padded symbol", with(Op{}, [](Op& o) { o.symbol = " V "; }), "accepted"},
        {"12 UTF-16 units in 6 surrogate pairs", with(Op{}, [](Op& o) { o.symbol = "😀😀😀😀😀😀"; }), "accepted"},
        {"14 UTF-16 units in 7 surrogate pairs", with(Op{}, [](Op& o) { o.symbol = "😀😀😀😀😀😀😀"; }),
         "Token symbol must be 1..12 characters"},
        {"12 accented letters", with(Op{}, [](Op& o) { o.symbol = "éééééééééééé"; }), "accepted"},
        {"name of 40", with(Op{}, [](Op& o) { o.name = std::string(40, 'n'); }), "accepted"},
        {"name of 41", with(Op{}, [](Op& o) { o.name = std::string(41, 'n'); }), "Token name must be 1..40 characters"},
        {"empty name", with(Op{}, [](Op& o) { o.name = ""; }), "Token name must be 1..40 characters"},
        {"decimals 0", with(Op{}, [](Op& o) { o.decimals = 0; }), "accepted"},
        {"decimals 18", with(Op{}, [](Op& o) { o.decimals = 18; }), "accepted"},
        {"decimals -1", with(Op{}, [](Op& o) { o.decimals = -1; }), "decimals must be 0..18"},
        {"decimals 19", with(Op{}, [](Op& o) { o.decimals = 19; }), "decimals must be 0..18"},
        {"create without cap", with(Op{}, [](Op& o) { o.cap.reset(); }), "cap is required for CREATE"},
        {"create cap 0", with(Op{}, [](Op& o) { o.cap = BigInt(0); }), "cap must be positive"},
        {"create cap 10^39", with(Op{}, [&](Op& o) { o.cap = e39; }), "cap must be less than 10^39"},
        {"create cap 10^39 - 1", with(Op{}, [&](Op& o) { o.cap = e39 - 1; }), "accepted"},
        {"initial supply at cap", with(Op{}, [](Op& o) { o.amount = BigInt(1000); }), "accepted"},
        {"initial supply above cap", with(Op{}, [](Op& o) { o.amount = BigInt(1001); }), "initial supply exceeds cap"},
        {"negative initial supply", with(Op{}, [](Op& o) { o.amount = BigInt(-1); }),
         "initial supply cannot be negative"},
        {"mint blank id", with(mint(), [](Op& o) { o.tokenId = " \u00a0"; }), "tokenId is required"},
        {"mint without amount", with(mint(), [](Op& o) { o.amount.reset(); }), "amount is required"},
        {"burn amount 0", with(mint(), [](Op& o) { o.op = TokenOp::BURN, o.amount = BigInt(0); }),
         "amount must be positive"},
        {"mint amount 10^39", with(mint(), [&](Op& o) { o.amount = e39; }), "amount must be less than 10^39"},
        {"setcap 0", with(mint(), [](Op& o) { o.op = TokenOp::SETCAP, o.cap = BigInt(0); }), "accepted"},
        {"setcap absent", with(mint(), [](Op& o) { o.op = TokenOp::SETCAP, o.cap.reset(); }), "cap is required"},
        {"setcap negative", with(mint(), [](Op& o) { o.op = TokenOp::SETCAP, o.cap = BigInt(-1); }),
         "cap cannot be negative"},
        {"transfer mixed case", with(mint(), [](Op& o) { o.op = TokenOp::TRANSFER, o.recipient = kRecipient; }),
         "accepted"},
        {"transfer no recipient", with(mint(), [](Op& o) { o.op = TokenOp::TRANSFER; }), "recipient is required"},
        {"transfer 39 digits",
         with(mint(), [](Op& o) { o.op = TokenOp::TRANSFER, o.recipient = kRecipient.substr(0, 41); }),
         "invalid recipient address"},
        {"transfer without 0x",
         with(mint(), [](Op& o) { o.op = TokenOp::TRANSFER, o.recipient = kRecipient.substr(2); }),
         "invalid recipient address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ExceptionType> type;
        EXPECT_EQ(test::outcome(validator->check(), make(c.op), &type), c.outcome);
        // These refusals carry no ExceptionType, so the optional stays empty for refused and
        // accepted rows alike.
        EXPECT_FALSE(type.has_value());
    }
}

// Committed state grows step by step, and each expectation relies on what was stored above it:
// first no qualifying promoter, then one, then a token that is unknown, then known.
TEST_P(TokenTxValidatorTest, IntakeRulesReadCommittedState) {
    store(account(issuer.address, "100"), account(holder.address, "100"));
    // Builds the list anew on each call, with the sender's nonce read at that moment as the
    // expected one.
    auto pipeline = [&](const test::Signer& from) {
        return validator->checkNew(Decimal(), L().stateManager->nonceByAddress(from.address));
    };
    // Pins the number of intake rules, so adding or dropping one shows up here even where no row
    // below exercises it.
    EXPECT_EQ(pipeline(issuer).getHandlers().size(), 10u);
    EXPECT_EQ(test::outcome(pipeline(issuer), make(Op{})), "Only a validator can create a token");
    // This row and the next set one flag each and leave the issuer refused; the third, with the
    // helper's default flags, lets the creation through although the other two are still stored.
    store(promoter("02" + std::string(64, 'a'), issuer.address, 1, false, true));
    EXPECT_EQ(test::outcome(pipeline(issuer), make(Op{})), "Only a validator can create a token");
    store(promoter("02" + std::string(64, 'b'), issuer.address, 1, true, false));
    EXPECT_EQ(test::outcome(pipeline(issuer), make(Op{})), "Only a validator can create a token");
    store(promoter("02" + std::string(64, 'c'), issuer.address, 1));
    EXPECT_EQ(test::outcome(pipeline(issuer), make(Op{})), "accepted");

    EXPECT_EQ(test::outcome(pipeline(issuer), make(mint())), "Unknown token T");
    L().tokenStateService->create("T", "T", "T", 0, BigInt(10), BigInt(4), issuer.address);  // working set only
    // Still unknown, because the token rules look in committed state, which the create call above
    // has not changed.
    EXPECT_EQ(test::outcome(pipeline(issuer), make(mint())), "Unknown token T");
    // The table turns on these numbers: cap 10, supply 4, of which the holder has 3 and the issuer
    // 1. Minting 6 gives 4 + 6 = 10 and just fits, while 7 would give 11.
    store(token("T", issuer.address, 10, 4), holding("T", holder.address, 3), holding("T", issuer.address, 1));

    // Without a cap argument the Op keeps the 1000 from mint(), so the SETCAP rows pass theirs
    // explicitly.
    auto op = [](int8_t code, int64_t amount, std::optional<int64_t> cap = std::nullopt) {
        Op o = mint();
        o.op = code;
        o.amount = BigInt(amount);
        if (cap) o.cap = BigInt(*cap);
        if (code == TokenOp::TRANSFER) o.recipient = kRecipient;
        return o;
    };
    struct Case {
        const char* name;
        Op op;
        const test::Signer* from;
        std::string outcome;
    } cases[] = {
        {"mint to the cap", op(TokenOp::MINT, 6), &issuer, "accepted"},
        {"mint past the cap", op(TokenOp::MINT, 7), &issuer, "Mint would exceed the cap"},
        {"mint by another", op(TokenOp::MINT, 1), &holder, "Only the token issuer can mint"},
        {"burn own balance", op(TokenOp::BURN, 1), &issuer, "accepted"},
        {"burn one more", op(TokenOp::BURN, 2), &issuer, "Insufficient token balance to burn"},
        {"burn by another", op(TokenOp::BURN, 1), &holder, "Only the token issuer can burn"},
        {"setcap to supply", op(TokenOp::SETCAP, 1, 4), &issuer, "accepted"},
        {"setcap below supply", op(TokenOp::SETCAP, 1, 3), &issuer, "Cap below the minted supply"},
        {"setcap by another", op(TokenOp::SETCAP, 1, 9), &holder, "Only the token issuer can set the cap"},
        {"transfer by a holder", op(TokenOp::TRANSFER, 3), &holder, "accepted"},
        {"transfer beyond balance", op(TokenOp::TRANSFER, 4), &holder, "Insufficient token balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same signer picks the nonce and signs, which leaves the token rules as the only
        // source of a refusal.
        EXPECT_EQ(test::outcome(pipeline(*c.from), make(c.op, *c.from)), c.outcome);
    }
    // The in-block list holds none of these rules.
    EXPECT_EQ(test::outcome(validator->check(), make(op(TokenOp::MINT, 7))), "accepted");
}

// Runs the intake token rules alone, without the in-block rules that also refuse an absent field,
// so they must themselves report an empty optional instead of reading it.
TEST_P(TokenTxValidatorTest, AbsentFieldsAreRefusedByNameInTheIntakeRules) {
    store(token("T", issuer.address, 10, 4));
    Op o = mint();
    o.amount.reset();
    EXPECT_EQ(test::outcome(TransactionValidationPipeline({validator->checkNewTokenRules()}), make(o)),
              "amount is required");
    o.op = TokenOp::SETCAP;
    // Needed because mint() carries a cap. The amount is still absent from the step above, yet the
    // message has to name the cap.
    o.cap.reset();
    EXPECT_EQ(test::outcome(TransactionValidationPipeline({validator->checkNewTokenRules()}), make(o)),
              "cap is required");
}

// TEST_P bodies run only for an instantiated suite, so the cases above depend on this line.
VELMORA_INSTANTIATE_DB_TEST(TokenTxValidatorTest);

}  // namespace
}  // namespace velmora
