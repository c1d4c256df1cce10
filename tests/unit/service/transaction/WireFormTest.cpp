/*
 * Checks what WireForm::normalise does to unconfirmed transactions: some fields are rewritten in
 * place to the shape they have after travelling to a peer, while others make it throw a
 * ValidationException. Each entry of one table holds a transaction, the expected outcome text and
 * an optional extra check. The loop notes hash, nonce and payload before the call and, for cases
 * expected to be kept, compares them afterwards. It then normalises the same object again to show
 * that the result is accepted a second time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/service/transaction/WireForm.h"
#include "velmora/util/TokenOp.h"

namespace velmora {
namespace {

const std::string kSender = "0x" + std::string(40, 'a');
const std::string kRecipient = "0x" + std::string(40, 'b');
const std::string kKey = "02" + std::string(64, 'c');
const std::string kBad = "\xC3\x28";  // not UTF-8: arrives as U+FFFD and "("

// Fee and amount come in as text because the cases depend on how a number is written: "0.0100" and
// "1E+1" must reach Decimal::parse as they stand.
std::shared_ptr<UnconfirmedTransferTx> transfer(const std::string& amount, std::optional<std::string> recipient,
                                                std::optional<std::string> data, const std::string& fee = "0.01") {
    auto tx = std::make_shared<UnconfirmedTransferTx>(1000, Decimal::parse(fee), kSender, std::string(64, 'd'), "sig",
                                                      kKey, Decimal::parse(amount), recipient, data);
    // Not zero, so that a normalisation which reset the nonce would show in the comparison below.
    tx->setNonce(7);
    return tx;
}

// The name is a parameter so that a case can make it exactly as long as the wire allows, or one
// character longer.
std::shared_ptr<UnconfirmedTokenTx> token(std::optional<std::string> recipient, std::string name = "Name") {
    return std::make_shared<UnconfirmedTokenTx>(1000, Decimal::parse("5"), kSender, std::string(64, 'd'), "sig", kKey,
                                                TokenOp::CREATE, "", "SYM", std::move(name), 2, BigInt(100),
                                                std::nullopt, recipient);
}

// Turns a refusal into its message, so that one string comparison covers both results. An
// exception of another type passes through and fails the test.
std::string outcome(UnconfirmedTransaction& tx) {
    try {
        WireForm::normalise(tx);
    } catch (const ValidationException& e) {
        return e.what();
    }
    return "kept";
}

TEST(WireFormTest, DistinctionsTheWireLosesAreNormalisedWhereTheHashCannotTellThemApart) {
    struct Case {
        std::string name;
        std::shared_ptr<UnconfirmedTransaction> tx;
        std::string outcome;
        // May be null. It runs after normalisation, and just for cases expected to be kept.
        std::function<void(const UnconfirmedTransaction&)> after;
    };
    // A cast to a reference throws std::bad_cast on the wrong type, where a pointer cast would
    // give null.
    const auto asTransfer = [](const UnconfirmedTransaction& tx) -> const UnconfirmedTransferTx& {
        return dynamic_cast<const UnconfirmedTransferTx&>(tx);
    };
    const std::string refusal = "Transaction cannot travel to peers: ";
    // Limits are tried at their edge: a name of 1048576 characters is kept and one of 1048577
    // refused, and "0." followed by 65 ones has scale 65, one over 64. The order of entries
    // matters, as two of them are altered by index after the list.
    std::vector<Case> cases = {
        {"empty data arrives absent", transfer("0", kRecipient, std::string()), "kept",
         [&](const auto& tx) { EXPECT_FALSE(asTransfer(tx).getData()); }},
        {"data kept", transfer("0", kRecipient, std::string("memo")), "kept",
         [&](const auto& tx) { EXPECT_EQ(asTransfer(tx).getData(), "memo"); }},
        {"empty recipient arrives absent", transfer("1", std::string(), std::nullopt), "kept",
         [&](const auto& tx) { EXPECT_FALSE(asTransfer(tx).getRecipientAddress()); }},
        {"recipient case kept", transfer("1", "0x" + std::string(40, 'B'), std::nullopt), "kept",
         [&](const auto& tx) { EXPECT_EQ(asTransfer(tx).getRecipientAddress(), "0x" + std::string(40, 'B')); }},
        {"exponent amount arrives plain", transfer("1E+1", kRecipient, std::nullopt), "kept",
         [&](const auto& tx) {
             // The scale is checked besides the text, since 1E+1 and 10 are equal in value and
             // differ in form alone.
             EXPECT_EQ(asTransfer(tx).getAmount().scale(), 0);
             EXPECT_EQ(asTransfer(tx).getAmount().toString(), "10");
         }},
        {"trailing zeros of the fee kept", transfer("1", kRecipient, std::nullopt, "0.0100"), "kept",
         [&](const auto& tx) { EXPECT_EQ(tx.getFee().toString(), "0.0100"); }},
        {"empty token recipient arrives absent", token(std::string()), "kept",
         [&](const auto& tx) { EXPECT_FALSE(dynamic_cast<const UnconfirmedTokenTx&>(tx).getRecipient()); }},
        {"data not UTF-8", transfer("1", kRecipient, "a" + kBad), refusal + "its payload would change on the wire",
         nullptr},
        {"sender not UTF-8", transfer("1", kRecipient, std::nullopt),
         refusal + "its sender address would change on the wire", nullptr},
        {"signature not UTF-8", transfer("1", kRecipient, std::nullopt),
         refusal + "its signature would change on the wire", nullptr},
        {"a string over the wire's bound", token(std::nullopt, std::string(1048577, 'n')),
         refusal + "Illegal string length on wire: 1048577 (max 1048576)", nullptr},
        {"a string at the wire's bound", token(std::nullopt, std::string(1048576, 'n')), "kept", nullptr},
        {"a fee scale the reader refuses", transfer("1", kRecipient, std::nullopt, "0." + std::string(65, '1')),
         refusal + "Illegal decimal scale on wire: 65 (max 64)", nullptr},
        {"exit", std::make_shared<UnconfirmedExitPromoterTx>(1, Decimal::parse("0.01"), kSender, "h", "s", kKey, kKey),
         "kept", nullptr},
        {"registration with an exponent deposit",
         std::make_shared<UnconfirmedPromoterTx>(1, Decimal::parse("3"), kSender, "h", "s", kKey, kKey,
                                                 Decimal::parse("2E+3")),
         "kept",
         [](const auto& tx) {
             EXPECT_EQ(dynamic_cast<const UnconfirmedPromoterTx&>(tx).getAmount().toString(), "2000");
         }},
        {"slashing report with an empty hash",
         std::make_shared<UnconfirmedSlashingTx>(1, Decimal::parse("0"), kSender, "h", "s", kKey, kKey, 3, 2, "", "x",
                                                 "y", "z"),
         "kept", nullptr},
    };
    // The helper gives each transfer the same valid sender and signature, so these two cases are
    // spoilt here. Counting from 0, entry 8 is "sender not UTF-8" and entry 9 "signature not
    // UTF-8"; a case inserted above them shifts both indexes.
    cases[8].tx->setSenderAddress(kSender + kBad);
    cases[9].tx->setSignature("sig" + kBad);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.tx->setId(42);
        // Copied before the call, because normalise changes the transaction in place.
        const std::string hash = c.tx->getHash();
        const int64_t nonce = c.tx->getNonce();
        // Filled by the expected outcome, the same condition that guards the dereference below, so
        // the optional is never read while empty.
        const std::optional<Bytes> payload = c.outcome == "kept" ? std::optional<Bytes>(c.tx->payload()) : std::nullopt;
        EXPECT_EQ(outcome(*c.tx), c.outcome);
        if (c.outcome != "kept") continue;
        // What the hash and the signature read is unchanged, and so are the id and the nonce.
        EXPECT_EQ(c.tx->payload(), *payload);
        EXPECT_EQ(c.tx->getHash(), hash);
        EXPECT_EQ(c.tx->getNonce(), nonce);
        EXPECT_EQ(c.tx->getId(), 42);
        if (c.after) c.after(*c.tx);
        // The normal form is its own wire form.
        EXPECT_EQ(outcome(*c.tx), "kept");
    }
}

}  // namespace
}  // namespace velmora
