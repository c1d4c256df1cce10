/*
 * Checks how a receipt turns its result lines into hex text, reads them back and hashes them.
 * Lines go through Receipt::generateResult, which writes a count and length-prefixed fields into a
 * zero-padded buffer; the text then goes into a Receipt, whose getResults and isSuccessful decode
 * it on demand. Because decoding is deferred, malformed text is accepted by the constructor and
 * fails only when the lines are asked for. The hash is fixed at construction, either computed from
 * the texts or taken as given. The last test covers the link between a receipt and its block,
 * which must not form an ownership cycle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

Decimal dec(const char* s) { return Decimal::parse(s); }
const std::string kTxHash(64, 'e');

// One line whose encoding, with the 4-byte count, is 34 + from + to bytes (amount "1.00000000").
std::vector<ReceiptResult> oneLine(std::size_t fromLength, std::size_t toLength) {
    // The fixed 34 bytes are the count (4), two text lengths (8), the amount with its length (4 +
    // 10) and two zero lengths for the absent data and error (8).
    return {ReceiptResult(std::string(fromLength, 'f'), std::string(toLength, 't'), dec("1"))};
}

TEST(ReceiptTest, EmptyListIs512Zeros) {
    // 512 zeros are 256 zero bytes. The first four read as a count of 0, so decoding stops there
    // and the rest is never taken for lines. With no line there is no error either, which counts
    // as successful.
    const std::string result = Receipt::generateResult({});
    EXPECT_EQ(result, std::string(512, '0'));
    const Receipt receipt(kTxHash, result);
    EXPECT_TRUE(receipt.getResults().empty());
    EXPECT_TRUE(receipt.isSuccessful());
}

TEST(ReceiptTest, ResultCoversTheWholePaddedBuffer) {
    struct Case {
        std::size_t encoded;
        std::size_t characters;
    };
    // Sizes sit on both sides of each step: 256 bytes still fit the smallest buffer (512 hex
    // characters), while 257 need the next one of 512 bytes (1024 characters). 513 and 1025 bytes
    // show that the capacity goes on doubling.
    const std::vector<Case> cases = {{256, 512}, {257, 1024}, {512, 1024}, {513, 2048}, {1025, 4096}};
    for (const Case& c : cases) {
        const std::size_t texts = c.encoded - 34;
        const std::string result = Receipt::generateResult(oneLine(texts / 2, texts - texts / 2));
        ASSERT_EQ(result.size(), c.characters) << c.encoded;
        // Each byte takes two characters, so the padding starts at 2 * encoded. For 256 and 512
        // that is exactly the end of the text, where substr is still valid and yields an empty
        // string.
        EXPECT_EQ(result.substr(2 * c.encoded), std::string(c.characters - 2 * c.encoded, '0')) << c.encoded;
        const auto lines = Receipt(kTxHash, result).getResults();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].getFrom().size() + lines[0].getTo().size(), texts);
    }
}

TEST(ReceiptTest, EncodingOfALine) {
    const std::string result =
        Receipt::generateResult({ReceiptResult("a", "b", dec("0.1"), std::string("d"), std::nullopt)});
    const std::string amount = ByteUtils::toHexString(asBytes("0.10000000"));
    // The line takes 37 bytes: count 4, "a" and "b" 5 each, amount 4 + 10, data "d" 5, and 4 for
    // the absent error. The amount is stored as decimal text, with 0.1 widened to eight digits, so
    // its length is 0x0a.
    EXPECT_EQ(result.substr(0, 2 * 37),
              "00000001"
              "0000000161"
              "0000000162"
              "0000000a" +
                  amount +
                  "0000000164"
                  "00000000");
}

TEST(ReceiptTest, HashCoversTransactionHashAndResultTextIncludingPadding) {
    // Three characters on each side give 34 + 6 = 40 encoded bytes, which is where the padding is
    // cut off below.
    const std::string result = Receipt::generateResult(oneLine(3, 3));
    const Receipt receipt(kTxHash, result);
    EXPECT_EQ(receipt.getHash(), HashUtils::doubleSha256Hex(asBytes(kTxHash + result)));
    // The preimage holds the characters of both texts, not the bytes that their hex stands for: 64
    // for the transaction hash and 512 for the result.
    EXPECT_EQ(receipt.bytes().size(), 64u + 512u);

    // Cutting the padding keeps the lines but changes the hash.
    const std::string cut = result.substr(0, 2 * 40);
    const Receipt trimmed(kTxHash, cut);
    EXPECT_EQ(trimmed.getResults().size(), 1u);
    EXPECT_NE(trimmed.getHash(), receipt.getHash());

    // Setters never refresh the hash.
    Receipt changed = receipt;
    // Both hashed fields are replaced, yet the stored hash stays. Code that changes a receipt has
    // to compute and set the hash itself if the two must agree.
    changed.setResult(Receipt::generateResult({}));
    changed.setTransactionHash(std::string(64, 'f'));
    EXPECT_EQ(changed.getHash(), receipt.getHash());
    EXPECT_NE(HashUtils::doubleSha256Hex(changed.bytes()), changed.getHash());
}

TEST(ReceiptTest, AbsentAndEmptyNotesEncodeAlikeAndReadBackAbsent) {
    const std::string absent = Receipt::generateResult({ReceiptResult("a", "b", dec("1"))});
    const std::string empty =
        Receipt::generateResult({ReceiptResult("a", "b", dec("1"), std::string(), std::string())});
    // Both forms are written as a zero length, so the difference is lost in the encoding and the
    // reader returns nullopt for either.
    EXPECT_EQ(absent, empty);
    const auto lines = Receipt(kTxHash, empty).getResults();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].getData(), std::nullopt);
    EXPECT_EQ(lines[0].getError(), std::nullopt);
}

TEST(ReceiptTest, AmountsAreRoundedHalfUpToEightDigits) {
    struct Case {
        const char* amount;
        const char* text;
    };
    // Halves move away from zero, also below it: 0.123456785 becomes 0.12345679 and -0.000000005
    // becomes -0.00000001. Exponent notation is written out, so 1E+3 becomes 1000.00000000.
    const std::vector<Case> cases = {
        {"0.1", "0.10000000"},           {"0.123456785", "0.12345679"}, {"5", "5.00000000"},
        {"-0.000000005", "-0.00000001"}, {"1E+3", "1000.00000000"},     {"0", "0.00000000"},
    };
    for (const Case& c : cases) {
        const Receipt receipt(kTxHash, Receipt::generateResult({ReceiptResult("a", "b", dec(c.amount))}));
        const auto lines = receipt.getResults();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].getAmount().toPlainString(), c.text) << c.amount;
        EXPECT_EQ(lines[0].getAmount().scale(), 8);
    }
}

TEST(ReceiptTest, ErrorOnAnyLineMakesItUnsuccessful) {
    // Only the second line carries an error; the first has a data note, which must not be mistaken
    // for one.
    const std::vector<ReceiptResult> lines = {
        ReceiptResult("a", "b", dec("1"), std::string("note")),
        ReceiptResult("a", "c", dec("2"), std::nullopt, std::string("Insufficient balance")),
    };
    const Receipt receipt(kTxHash, Receipt::generateResult(lines));
    EXPECT_FALSE(receipt.isSuccessful());
    const auto decoded = receipt.getResults();
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].getData(), std::optional<std::string>("note"));
    EXPECT_EQ(decoded[1].getError(), std::optional<std::string>("Insufficient balance"));
    EXPECT_EQ(decoded[1].getTo(), "c");
}

TEST(ReceiptTest, DecodingUsesTheWireBounds) {
    // Only DecodingException is turned into text, so an exception of an unrelated type escapes and
    // fails the test. "no error" marks input that decoded without throwing.
    const auto messageOf = [](const std::string& result) {
        try {
            Receipt(kTxHash, result).getResults();
        } catch (const DecodingException& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // 0x00011170 is 70000, above the limit of 65536 lines. The count is read as a signed number,
    // so ffffffff in the next check becomes -1 and is refused as well.
    EXPECT_EQ(messageOf("00011170" + std::string(504, '0')), "Illegal list length on wire: 70000 (max 65536)");
    EXPECT_EQ(messageOf("ffffffff"), "Illegal list length on wire: -1 (max 65536)");
    // 0x00100001 is 1048577, one above the limit. No text bytes follow, yet the length error is
    // reported, so the bound is checked before the text is read.
    EXPECT_EQ(messageOf("00000001"
                        "00100001"),
              "Illegal string length on wire: 1048577 (max 1048576)");

    // The first text announces 5 bytes but only 2 follow. isSuccessful decodes too, so it throws
    // here instead of answering false.
    const Receipt truncated(kTxHash,
                            "00000001"
                            "00000005"
                            "6162");
    EXPECT_THROW(truncated.getResults(), BufferUnderflowException);
    EXPECT_THROW(truncated.isSuccessful(), BufferUnderflowException);
    // The replacement is 8 + 3 * 10 = 38 characters, as long as the part it replaces, so the text
    // stays at 512. The third field puts "x" where the amount is expected.
    const Receipt badAmount(kTxHash, Receipt::generateResult({}).replace(0, 38,
                                                                         "00000001"
                                                                         "0000000161"
                                                                         "0000000162"
                                                                         "0000000178"));
    EXPECT_THROW(badAmount.getResults(), NumberFormatException);
    EXPECT_EQ(badAmount.getResult().size(), 512u);  // a failed decoding leaves the receipt as it was
}

TEST(ReceiptTest, GivenHashFormTakesValuesUnchangedAndLinksBlocksWithoutOwningThem) {
    auto genesis = std::make_shared<const GenesisBlock>(1, 2, "p", "h", "", "", 1, std::vector<std::string>{"k"}, 1);
    // "00" is no complete encoding and "carried" no real digest, but this constructor neither
    // decodes nor hashes.
    const Receipt received(kTxHash, "00", "carried", genesis);
    EXPECT_EQ(received.getHash(), "carried");
    EXPECT_EQ(received.getBlock(), genesis);

    auto receipt = std::make_shared<Receipt>(kTxHash, Receipt::generateResult({}));
    std::weak_ptr<MainBlock> watch;
    {
        auto block = std::make_shared<MainBlock>(1, 2, "p", "h", "s", "k", "t", "st", "r");
        // The block now holds the receipt, so a shared pointer back to this same block would keep
        // both alive for good.
        block->setReceipts({receipt});
        block->setId(11);
        watch = block;
        receipt->setBlock(block);
    }
    // The original block is gone, while getBlock still returns one with the same id and kind, so
    // the receipt must hold a separate object.
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(receipt->getBlock());
    EXPECT_EQ(receipt->getBlock()->getId(), 11);
    EXPECT_EQ(receipt->getBlock()->kind(), BlockKind::MAIN);
}

}  // namespace
}  // namespace velmora
