/*
 * Pins down which transaction bodies the request validator accepts and the exact wording of each
 * violation. The table test changes one valid transfer body at a time and compares sorted texts,
 * while later tests start from default-constructed bodies or call the single check functions
 * directly. The same violations are also looked at unsorted, and as the payload of the exception
 * that the throwing entry point raises. Nothing here needs a database or a ledger.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/TxRequestValidator.h"
#include "velmora/util/AddressUtils.h"

namespace velmora {
namespace {

const std::string LOWER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// Objects in one source file are initialised from top to bottom, so LOWER has to stay above this
// line.
const std::string CHECKSUM = AddressUtils::toChecksumAddress(LOWER);

// Changes the case of one hex letter, which keeps the address value but spoils its checksum
// spelling. The scan starts at index 2 so that the "0x" prefix is left alone; for LOWER the first
// letter found is the 'a' after the 5. An address made of decimal digits alone comes back
// unchanged.
std::string flipFirstLetter(std::string address) {
    for (std::size_t i = 2; i < address.size(); ++i) {
        const char c = address[i];
        if (c >= 'a' && c <= 'f') {
            address[i] = static_cast<char>(c - 'a' + 'A');
            return address;
        }
        if (c >= 'A' && c <= 'F') {
            address[i] = static_cast<char>(c - 'A' + 'a');
            return address;
        }
    }
    return address;
}

// Upper-cases the hex letters but keeps the lower-case "0x", because the table below shows that a
// "0X" prefix is refused on its own account. The result has no mixed case, so it is accepted
// without being a checksum spelling.
std::string upperDigits(std::string address) {
    for (std::size_t i = 2; i < address.size(); ++i) {
        if (address[i] >= 'a' && address[i] <= 'f') address[i] = static_cast<char>(address[i] - 'a' + 'A');
    }
    return address;
}

// A transfer body that breaks no constraint.
TransferTxRequest validTransfer() {
    // The sender address is just "s" and the body still passes: at this stage it only has to be
    // non-blank, while the recipient must be a real address.
    return TransferTxRequest::fromJson(
        Json::parse(R"({"timestamp":1800000000000,"fee":0.01,"nonce":0,"hash":"h","senderAddress":"s",)"
                    R"("senderSignature":"sig","senderPublicKey":"02ab","amount":1.5,"recipientAddress":")" +
                    LOWER + R"("})"));
}

// Renders each violation as "member: message" and sorts the texts. A rule on the whole body has an
// empty member, so its text starts with ": " and sorts before the named members, since a colon
// precedes the letters in ASCII.
std::vector<std::string> texts(const std::vector<ConstraintViolation>& violations) {
    return ConstraintViolationException(violations).sortedTexts();
}

TEST(TxRequestValidator, TransferBodyTable) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they can still
        // use LOWER and CHECKSUM, which live at namespace scope.
        void (*change)(TransferTxRequest&);
        std::vector<std::string> expected;
    };
    // An absent recipient breaks the whole-body rule, but an empty one breaks the address rule
    // instead. Digits are counted as written, so 0.010000000 has nine fraction digits and fails
    // although its value fits. An exponent is expanded first: 1E+3 has four integer digits, 1E+22
    // has 23 and exceeds 22. In the hash rows, control characters count as blank, but the UTF-8
    // bytes c3 a9 must not, even where char is signed and they compare below a space.
    const Case cases[] = {
        {"a valid body", [](TransferTxRequest&) {}, {}},
        {"no recipient", [](TransferTxRequest& r) { r.recipientAddress.reset(); }, {": Invalid transfer transaction"}},
        {"an empty recipient",
         [](TransferTxRequest& r) { r.recipientAddress = ""; },
         {"recipientAddress: Address is not valid"}},
        {"an upper-case recipient", [](TransferTxRequest& r) { r.recipientAddress = upperDigits(LOWER); }, {}},
        {"the checksum spelling", [](TransferTxRequest& r) { r.recipientAddress = CHECKSUM; }, {}},
        {"a wrong mixed-case spelling",
         [](TransferTxRequest& r) { r.recipientAddress = flipFirstLetter(CHECKSUM); },
         {"recipientAddress: Address is not valid"}},
        {"0X in place of 0x",
         [](TransferTxRequest& r) { r.recipientAddress = "0X" + LOWER.substr(2); },
         {"recipientAddress: Address is not valid"}},
        {"nine fraction digits, the last a trailing zero",
         [](TransferTxRequest& r) { r.fee = Decimal::parse("0.010000000"); },
         {"fee: numeric value out of bounds (<22 digits>.<8 digits> expected)"}},
        {"23 integer digits",
         [](TransferTxRequest& r) { r.amount = Decimal::parse("12345678901234567890123"); },
         {"amount: numeric value out of bounds (<22 digits>.<8 digits> expected)"}},
        {"22 integer digits and 8 fraction digits",
         [](TransferTxRequest& r) { r.amount = Decimal::parse("1234567890123456789012.12345678"); },
         {}},
        {"1E+3", [](TransferTxRequest& r) { r.fee = Decimal::parse("1E+3"); }, {}},
        {"1E+22 has 23 integer digits",
         [](TransferTxRequest& r) { r.fee = Decimal::parse("1E+22"); },
         {"fee: numeric value out of bounds (<22 digits>.<8 digits> expected)"}},
        {"a negative fee is left to the intake checks", [](TransferTxRequest& r) { r.fee = Decimal::parse("-1"); }, {}},
        {"a blank hash", [](TransferTxRequest& r) { r.hash = "   "; }, {"hash: must not be blank"}},
        {"a hash of control characters",
         [](TransferTxRequest& r) { r.hash = "\t\n\x01"; },
         {"hash: must not be blank"}},
        {"a hash of one non-ASCII character", [](TransferTxRequest& r) { r.hash = "\xc3\xa9"; }, {}},
        {"no timestamp", [](TransferTxRequest& r) { r.timestamp.reset(); }, {"timestamp: must not be null"}},
        {"no memo", [](TransferTxRequest& r) { r.data.reset(); }, {}},
        {"several faults at once",
         [](TransferTxRequest& r) {
             // The faults are applied in a different order from the expected texts: timestamp is
             // cleared first yet listed last. The missing amount yields one text only, with no
             // digits violation and no whole-body violation beside it.
             r.timestamp.reset();
             r.senderSignature = "";
             r.amount.reset();
             r.recipientAddress = "nope";
         },
         {"amount: must not be null", "recipientAddress: Address is not valid", "senderSignature: must not be blank",
          "timestamp: must not be null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh body for each row keeps one row's change from leaking into the next.
        TransferTxRequest r = validTransfer();
        c.change(r);
        EXPECT_EQ(texts(TxRequestValidator::validate(r)), c.expected);
    }
}

// The nine are eight members plus the whole-body rule that the missing recipient breaks.
TEST(TxRequestValidator, AnEmptyTransferBodyReportsNineViolationsSortedWithTheWholeBodyRuleFirst) {
    const std::vector<ConstraintViolation> violations = TxRequestValidator::validate(TransferTxRequest{});
    EXPECT_EQ(texts(violations),
              (std::vector<std::string>{": Invalid transfer transaction", "amount: must not be null",
                                        "fee: must not be null", "hash: must not be blank", "nonce: must not be null",
                                        "senderAddress: must not be blank", "senderPublicKey: must not be blank",
                                        "senderSignature: must not be blank", "timestamp: must not be null"}));
    // Checked member by member in declaration order, the rule on the whole body last.
    ASSERT_EQ(violations.size(), 9u);
    // The sorted texts begin with the whole-body rule, but the raw list ends with it, so validate
    // itself must not sort. The size assertion stops the test before front and back could touch an
    // empty vector.
    EXPECT_EQ(violations.front(), (ConstraintViolation{"timestamp", "must not be null"}));
    EXPECT_EQ(violations.back(), (ConstraintViolation{"", "Invalid transfer transaction"}));
    // The exception text is generic; callers that want the details read the violations, which must
    // match validate's list in content and order.
    try {
        TxRequestValidator::requireValid(TransferTxRequest{});
        FAIL() << "an empty body passed";
    } catch (const ConstraintViolationException& e) {
        EXPECT_STREQ(e.what(), "Invalid transaction");
        EXPECT_EQ(e.violations(), violations);
    }
    EXPECT_NO_THROW(TxRequestValidator::requireValid(validTransfer()));
}

// Seven members are required by all three kinds. The promoter body adds amount and validatorKey,
// the exit body adds only validatorKey, and the token body adds op. None of them reports a
// whole-body violation when empty.
TEST(TxRequestValidator, EmptyBodiesOfTheOtherKindsReportEachRequiredMember) {
    EXPECT_EQ(texts(TxRequestValidator::validate(PromoterTxRequest{})),
              (std::vector<std::string>{"amount: must not be null", "fee: must not be null", "hash: must not be blank",
                                        "nonce: must not be null", "senderAddress: must not be blank",
                                        "senderPublicKey: must not be blank", "senderSignature: must not be blank",
                                        "timestamp: must not be null", "validatorKey: must not be blank"}));
    EXPECT_EQ(texts(TxRequestValidator::validate(ExitPromoterTxRequest{})),
              (std::vector<std::string>{"fee: must not be null", "hash: must not be blank", "nonce: must not be null",
                                        "senderAddress: must not be blank", "senderPublicKey: must not be blank",
                                        "senderSignature: must not be blank", "timestamp: must not be null",
                                        "validatorKey: must not be blank"}));
    EXPECT_EQ(texts(TxRequestValidator::validate(TokenTxRequest{})),
              (std::vector<std::string>{"fee: must not be null", "hash: must not be blank", "nonce: must not be null",
                                        "op: must not be null", "senderAddress: must not be blank",
                                        "senderPublicKey: must not be blank", "senderSignature: must not be blank",
                                        "timestamp: must not be null"}));
}

// The operation code only has to be present here, and its recipient is not checked as an address.
// The fee limits do apply: 0.000000001 has nine fraction digits, one more than allowed.
TEST(TxRequestValidator, TokenBodiesLeaveTheOperationFieldsToTheStructureCheck) {
    TokenTxRequest r = TokenTxRequest::fromJson(
        Json::parse(R"({"timestamp":1,"fee":0.01,"nonce":0,"senderAddress":"s","op":7,"hash":"h",)"
                    R"("senderSignature":"sig","senderPublicKey":"02ab","recipient":"not an address"})"));
    EXPECT_TRUE(TxRequestValidator::validate(r).empty()) << "op 7 and a bad recipient pass this stage";
    r.fee = Decimal::parse("0.000000001");
    EXPECT_EQ(texts(TxRequestValidator::validate(r)),
              (std::vector<std::string>{"fee: numeric value out of bounds (<22 digits>.<8 digits> expected)"}));
}

// A check returns its message on failure and nullopt on success. The digits and address checks
// accept an absent value, so a missing member is reported once by the rule that requires it. A
// leading zero is no integer digit, so 0.5 fits a limit of zero integer digits, while 12.5 has two
// and breaks a limit of one. The address check does not trim, hence the refusal of a trailing
// space.
TEST(TxRequestValidator, NamedChecksAnswerTheirMessages) {
    EXPECT_EQ(TxRequestValidator::notNull(std::optional<int64_t>()), "must not be null");
    EXPECT_EQ(TxRequestValidator::notNull(std::optional<int64_t>(0)), std::nullopt);
    EXPECT_EQ(TxRequestValidator::notBlank(std::nullopt), "must not be blank");
    EXPECT_EQ(TxRequestValidator::notBlank(std::string()), "must not be blank");
    EXPECT_EQ(TxRequestValidator::notBlank(std::string(" x ")), std::nullopt);
    EXPECT_EQ(TxRequestValidator::digits(std::nullopt, 22, 8), std::nullopt);
    EXPECT_EQ(TxRequestValidator::digits(Decimal::parse("0.5"), 0, 1), std::nullopt) << "0.5 has no integer digit";
    EXPECT_EQ(TxRequestValidator::digits(Decimal::parse("12.5"), 1, 1),
              "numeric value out of bounds (<1 digits>.<1 digits> expected)");
    EXPECT_EQ(TxRequestValidator::address(std::nullopt), std::nullopt);
    EXPECT_EQ(TxRequestValidator::address(LOWER + " "), "Address is not valid");
}

}  // namespace
}  // namespace velmora
