/*
 * Runs the request validators directly on hand-made values: the address checksum, the sort fields
 * of a page request and the recipient of a transfer. Each annotation type's default message is
 * compared as literal text, so rewording one breaks its test.
 */
#include <gtest/gtest.h>

#include "velmora/validation/annotation/AddressChecksum.h"
#include "velmora/validation/annotation/AddressChecksumValidator.h"
#include "velmora/validation/annotation/SortConstraint.h"
#include "velmora/validation/annotation/SortValidator.h"
#include "velmora/validation/annotation/TransferTransaction.h"
#include "velmora/validation/annotation/TransferTxRequestValidator.h"

namespace velmora {
namespace {

TEST(RequestValidatorsTest, AddressChecksum) {
    const std::string digits = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    std::string upper = digits;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An absent value passes. All-lower and all-upper digits pass without a checksum, but in mixed
    // case every letter's case must fit: changing only the first "a" to "A" is refused.
    struct Case {
        std::optional<std::string> value;
        bool valid;
    } cases[] = {
        {std::nullopt, true},
        {"0x" + digits, true},
        {"0x" + upper, true},
        {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", true},
        {"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", false},
        {"0X" + digits, false},
        {"0x" + digits.substr(1), false},
        {"0x" + digits + "a", false},
        {"0x" + digits.substr(1) + "z", false},
        {" 0x" + digits, false},
        {"0x" + digits + " ", false},
    };
    AddressChecksumValidator validator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("absent"));
        EXPECT_EQ(validator.isValid(c.value), c.valid);
    }
    EXPECT_EQ(AddressChecksum{}.message, "Address is not valid");
}

TEST(RequestValidatorsTest, SortConstraint) {
    // Exactly 64 characters, the longest segment allowed. The "x." row shows that the limit counts
    // per dotted segment, not for the whole name.
    const std::string seg64 = "a" + std::string(63, 'b');
    struct Case {
        std::vector<std::string> sortBy;
        bool valid;
    } cases[] = {
        {{"id", "timestamp"}, true},
        {{"block.height"}, true},
        {{}, true},
        {{seg64}, true},
        {{seg64 + "c"}, false},
        {{"x." + seg64}, true},
        {{"1id"}, false},
        {{"id", "time stamp"}, false},
        {{"a..b"}, false},
        {{"a."}, false},
        {{""}, false},
        {{" "}, false},
        {{"_id"}, false},
        {{"id;drop"}, false},
    };
    SortValidator validator;
    for (const auto& c : cases) {
        // In each refused row with several names the last one is the offender, so it labels the
        // failure.
        SCOPED_TRACE(c.sortBy.empty() ? "none" : c.sortBy.back());
        AppPageRequest request;
        request.setSortBy(c.sortBy);
        EXPECT_EQ(validator.isValid(request), c.valid);
    }
    EXPECT_EQ(SortConstraint{}.message, "Collection is not contains value");
}

TEST(RequestValidatorsTest, TransferTransaction) {
    TransferTxRequestValidator validator;
    TransferTxRequest request;
    // A fresh request has no recipient and is refused. Setting it to an empty string is enough to
    // pass: presence is tested here, not content.
    EXPECT_FALSE(validator.isValid(request));
    request.recipientAddress = "";
    EXPECT_TRUE(validator.isValid(request));
    EXPECT_EQ(TransferTransaction{}.message, "Invalid transfer transaction");
}

}  // namespace
}  // namespace velmora
