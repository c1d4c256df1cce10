/*
 * Tests the header checks of a block: signature, hash, timestamp, height and previous hash. The
 * fixture fixes the clock at kNow, makes a previous block at height 41 and a signed block at 42,
 * and a test then alters a block, signs it again where the altered field is hashed, and runs a
 * pipeline over it. outcome() goes through validate() and turns a refusal into its message, so
 * that a test can tell which check refused. The tests of verify() look at its boolean answer, at
 * the exceptions it lets through and at the error lines the sink caught.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "validation/block/BlockSamples.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/Base64.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/block/BlockValidator.h"

namespace velmora {
namespace {

// The header checks alone, without the main block collaborators.
class HeaderValidator : public BlockValidator {
public:
    // The name is the one SetUp() passes to captureLogger(); if the two differ, the sink misses
    // this validator's lines and the tests that count them fail.
    explicit HeaderValidator(const Clock& clock) : BlockValidator("HeaderValidatorTest", clock) {}
};

// In milliseconds, like the drift constant that the timestamp cases add to it.
constexpr int64_t kNow = 1'800'000'000'000;

// Digits stay as they are, so a hex text keeps its value. The cast to unsigned char is needed
// because std::toupper is undefined for negative values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The same signature with s replaced by n - s: valid in plain ECDSA, refused as high-s.
std::string highS(const std::string& signatureBase64) {
    // DER lays a signature out as 0x30, total length, 0x02, length of r, r, 0x02, length of s, s.
    // The length of r is therefore at index 3; with 32 bytes of r, the length of s is at 4 + 32 +
    // 1 = 37 and s starts at 38.
    Bytes der = Base64::decode(signatureBase64);
    const std::size_t rLen = der[3];
    const std::size_t sAt = 4 + rLen + 2;
    const std::size_t sLen = der[4 + rLen + 1];
    boost::multiprecision::cpp_int s;
    boost::multiprecision::import_bits(s, der.begin() + sAt, der.begin() + sAt + sLen, 8);
    // The order of the secp256k1 group. Negating s modulo n leaves a signature valid, and since n
    // - (n - s) is s again, the result is high only for a low input.
    const boost::multiprecision::cpp_int n("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    Bytes high;
    boost::multiprecision::export_bits(boost::multiprecision::cpp_int(n - s), std::back_inserter(high), 8);
    // DER integers are signed, so a first byte with its top bit set would read as a negative
    // number. A leading zero keeps it positive: 32 bytes starting with 0x9A become 33 bytes
    // starting with 0x00.
    if (high[0] & 0x80) high.insert(high.begin(), 0x00);
    Bytes out{0x30, 0};
    // Takes r over together with its tag and length. The total length in out[1] stays 0 until s is
    // appended and its size is known: 32 bytes of r and 33 of s give 2 + 32 + 2 + 33 = 69.
    out.insert(out.end(), der.begin() + 2, der.begin() + 4 + rLen);
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(high.size()));
    out.insert(out.end(), high.begin(), high.end());
    out[1] = static_cast<uint8_t>(out.size() - 2);
    return Base64::encode(out);
}

class BlockValidatorTest : public ::testing::Test {
protected:
    // The order matters: signedBlock() reads the hash of previous, so previous has to exist before
    // block is made.
    void SetUp() override {
        sink = test::captureLogger("HeaderValidatorTest");
        validator = std::make_unique<HeaderValidator>(clock);
        clock.setFixed(kNow);
        previous = test::previousBlock(41, kNow - 15000, std::string(64, 'c'));
        block = signedBlock(kNow);
    }
    // The three roots are filler, which the header checks accept because they never compare a root
    // with the lists. A height other than 42 gives a correctly signed block that breaks the height
    // rule alone.
    std::shared_ptr<MainBlock> signedBlock(int64_t timestamp, int64_t height = 42) const {
        auto b = std::make_shared<MainBlock>(timestamp, height, previous->getHash(), "", "", "", std::string(64, 'a'),
                                             std::string(64, 'b'), std::string(64, 'd'));
        test::signBlock(*b, producer);
        return b;
    }
    // Gives the message of the first refusal. Only ValidationException is caught, so an error of
    // another type escapes and fails the test instead of passing for a refusal. The previous block
    // stands in for both the last block and the last main block.
    std::string outcome(const std::vector<BlockCheckFunction>& checks, const MainBlock& b) const {
        try {
            validator->validate(b, *previous, *previous, true, BlockValidationPipeline(checks));
        } catch (const ValidationException& e) {
            EXPECT_FALSE(e.getType().has_value());
            return e.what();
        }
        return "accepted";
    }
    // The signature comes first, so a case aimed at a later check must carry a signature that fits
    // its declared hash, or it is refused before it gets there.
    std::vector<BlockCheckFunction> header() const {
        return {validator->checkSignature(), validator->checkHash(), validator->checkTimeStamp(),
                validator->checkHeight(), validator->checkPreviousHash()};
    }
    // Keeps the error level alone, so lines logged at other levels do not disturb the counts the
    // tests compare.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> out;
        for (const auto& line : sink->lines()) {
            if (line.level == spdlog::level::err) out.push_back(line.text);
        }
        return out;
    }

    // Declared before the validator that is built on it, so it is destroyed after it.
    Clock clock;
    std::shared_ptr<test::CapturingSink> sink;
    std::unique_ptr<HeaderValidator> validator;
    test::Signer producer{21};
    test::Signer other{22};
    std::shared_ptr<MainBlock> previous;
    std::shared_ptr<MainBlock> block;
};

// A default block has neither hash nor signature and still passes, with the flag set or not:
// verify() adds no rule of its own to those in the pipeline.
TEST_F(BlockValidatorTest, EmptyPipelinePassesAnyBlock) {
    MainBlock nothing;
    const BlockValidationPipeline empty({});
    EXPECT_TRUE(validator->verify(nothing, nothing, nothing, true, empty));
    EXPECT_TRUE(validator->verify(nothing, nothing, nothing, false, empty));
}

TEST_F(BlockValidatorTest, HeaderRules) {
    struct Case {
        const char* name;
        std::function<void(MainBlock&)> change;  // applied after signing unless it re-signs itself
        std::string prefix;                      // "" when the block passes
    };
    // The cases build their block from the same fields as this one, so this is the right hash for
    // theirs too.
    const std::string digest = HashUtils::doubleSha256Hex(block->bytes());
    const std::vector<Case> cases = {
        {"well-formed", [](MainBlock&) {}, ""},
        {"timestamp equal to the previous block's",
         [&](MainBlock& b) {
             // A block must be strictly later than the one before it, so equality is refused with
             // the same message as an earlier time.
             b.setTimestamp(previous->getTimestamp());
             test::signBlock(b, producer);
         },
         "Incorrect timestamp in block: height #"},
        {"timestamp before the previous block's",
         [&](MainBlock& b) {
             b.setTimestamp(previous->getTimestamp() - 1);
             test::signBlock(b, producer);
         },
         "Incorrect timestamp in block: height #"},
        {"timestamp exactly the allowed drift ahead",
         [&](MainBlock& b) {
             // The drift bound is inclusive: kNow plus the drift passes, and one millisecond more
             // is refused in the next case.
             b.setTimestamp(kNow + BlockValidator::MAX_BLOCK_FUTURE_DRIFT_MS);
             test::signBlock(b, producer);
         },
         ""},
        {"timestamp one millisecond beyond the drift",
         [&](MainBlock& b) {
             b.setTimestamp(kNow + BlockValidator::MAX_BLOCK_FUTURE_DRIFT_MS + 1);
             test::signBlock(b, producer);
         },
         "Timestamp too far in the future in block: height #"},
        {"height of the previous block",
         [&](MainBlock& b) {
             // The height must be exactly 41 + 1. Both neighbours, 41 here and 43 below, are
             // refused.
             b.setHeight(41);
             test::signBlock(b, producer);
         },
         "Incorrect height in block: height #"},
        {"two above the previous block",
         [&](MainBlock& b) {
             b.setHeight(43);
             test::signBlock(b, producer);
         },
         "Incorrect height in block: height #"},
        {"other previous hash",
         [&](MainBlock& b) {
             // Signed again after the change, so signature and hash hold and the run reaches the
             // previous hash check at the end of the list.
             b.setPreviousHash(std::string(64, 'e'));
             test::signBlock(b, producer);
         },
         "Incorrect previous hash in block: height #"},
        {"declared hash wrong, signed over it",
         [&](MainBlock& b) {
             // The signature is made over the false hash, so the signature check passes and the
             // hash check has to find the mismatch.
             b.setHash(std::string(64, 'f'));
             b.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(b.getHash()), producer.privateKey));
         },
         "Incorrect hash in block: height #"},
        {"right hash, signature over another hash",
         [&](MainBlock& b) {
             b.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(std::string(64, 'f')), producer.privateKey));
         },
         "Incorrect signature in block: height #"},
        {"signed by another key",
         [&](MainBlock& b) {
             // The block keeps the producer's public key, under which the other key's signature
             // does not verify.
             b.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(b.getHash()), other.privateKey));
         },
         "Incorrect signature in block: height #"},
        {"hash in upper case passes the signature, not the hash", [&](MainBlock& b) { b.setHash(upper(digest)); },
         "Incorrect hash in block: height #"},
        {"high-s signature", [&](MainBlock& b) { b.setSignature(highS(b.getSignature())); },
         "Incorrect signature in block: height #"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = signedBlock(kNow);
        c.change(*b);
        // Built after the change because the message carries the block's current height and hash:
        // the case that sets height 43 expects "#43".
        const std::string expected = c.prefix.empty() ? "accepted" : BlockValidator::refusal(c.prefix, *b);
        EXPECT_EQ(outcome(header(), *b), expected);
    }
}

// A signature found to hold once (a staged block checked at its page) is not verified again at its import; that
// must stand for the very same three texts only, and a refused signature must never come to stand.
TEST_F(BlockValidatorTest, ASignatureFoundToHoldStandsForItsOwnTextsOnly) {
    const auto importOutcome = [&](const MainBlock& b) -> std::string {
        try {
            validator->validateHeaderAtImport(b, *previous);
        } catch (const ValidationException& e) {
            return e.what();
        }
        return "accepted";
    };
    // This first pass is what makes the signature one that was found to hold; without it the cases
    // below would test a plain verification.
    ASSERT_EQ(outcome({validator->checkSignature()}, *block), "accepted");
    // Made from the untouched block. The cases change signature or key but neither height nor
    // hash, so these two messages fit them too.
    const std::string refused = BlockValidator::refusal("Incorrect signature in block: height #", *block);
    const std::string rehashed = BlockValidator::refusal("Incorrect hash in block: height #", *block);
    struct Case {
        const char* name;
        std::function<void(MainBlock&)> change;
        std::string signatureCheck;
        std::string import;  // the key is part of the hashed header: the import refuses the hash first
    };
    const std::vector<Case> cases = {
        {"the same texts", [](MainBlock&) {}, "accepted", "accepted"},
        {"another key's signature over the same hash",
         [&](MainBlock& b) {
             b.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(b.getHash()), other.privateKey));
         },
         refused, refused},
        {"the same signature under another key", [&](MainBlock& b) { b.setPublicKey(other.publicKeyHex); }, refused,
         rehashed},
        {"the same signature in its high-s form", [&](MainBlock& b) { b.setSignature(highS(b.getSignature())); },
         refused, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = std::make_shared<MainBlock>(*block);
        c.change(*b);
        // Twice each: a refusal must not be remembered as a signature that holds.
        for (int round = 0; round < 2; ++round) {
            // The check runs before the import in both rounds, so the import meets a signature
            // that was just refused, and the second round one refused twice.
            EXPECT_EQ(outcome({validator->checkSignature()}, *b), c.signatureCheck);
            EXPECT_EQ(importOutcome(*b), c.import);
        }
    }
}

TEST_F(BlockValidatorTest, RefusalNamesTheBlocksOwnHeightAndCarriedHash) {
    // The expected texts are spelled out here instead of being taken from refusal(), which pins
    // the format of the message itself.
    auto b = signedBlock(kNow, 44);
    EXPECT_EQ(outcome({validator->checkHeight()}, *b), "Incorrect height in block: height #44, hash " + b->getHash());
    b->setHash("not-a-hash");
    EXPECT_EQ(outcome({validator->checkHash()}, *b), "Incorrect hash in block: height #44, hash not-a-hash");
}

TEST_F(BlockValidatorTest, UpperCaseHashPassesTheSignatureCheckAlone) {
    // The signature covers the bytes the hex text stands for, and those are the same in either
    // letter case. The hash check compares the text and would refuse this block.
    block->setHash(upper(block->getHash()));
    EXPECT_EQ(outcome({validator->checkSignature()}, *block), "accepted");
}

TEST_F(BlockValidatorTest, NonBase64SignatureRaisesThroughVerify) {
    block->setSignature("not base64 at all!");
    const BlockValidationPipeline pipeline({validator->checkSignature(), validator->checkHash()});
    // A signature that cannot be decoded raises std::invalid_argument, which verify() neither
    // turns into false nor logs.
    EXPECT_THROW(validator->verify(*block, *previous, *previous, true, pipeline), std::invalid_argument);
    EXPECT_TRUE(errorLines().empty());
}

TEST_F(BlockValidatorTest, MalformedKeyOrDerIsAFalseAnswer) {
    const BlockValidationPipeline pipeline({validator->checkSignature()});
    auto badKey = signedBlock(kNow);
    // The form of a compressed key with x = 0. No point of secp256k1 has that x, since 7 is not a
    // square modulo the field prime.
    badKey->setPublicKey("02" + std::string(64, '0'));
    EXPECT_FALSE(validator->verify(*badKey, *previous, *previous, true, pipeline));
    auto badDer = signedBlock(kNow);
    // Decodes as Base64, but the bytes start with the letter n and not with the sequence tag 0x30.
    badDer->setSignature(Base64::encode(asBytes("not a DER sequence")));
    EXPECT_FALSE(validator->verify(*badDer, *previous, *previous, true, pipeline));
}

TEST_F(BlockValidatorTest, VerifyLogsTwoLinesAndAnswersFalse) {
    // Equal timestamps make the timestamp check refuse; signature and hash hold and log nothing,
    // which leaves the two lines of verify() itself.
    auto b = signedBlock(previous->getTimestamp());
    EXPECT_FALSE(validator->verify(*b, *previous, *previous, true, BlockValidationPipeline(header())));
    const auto lines = errorLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Verify Exception..........");
    EXPECT_EQ(lines[1], BlockValidator::refusal("Incorrect timestamp in block: height #", *b));
}

TEST_F(BlockValidatorTest, FailingHashCheckLogsItsOwnLineFirst) {
    // Saved before the hash is overwritten, since the logged line names the declared hash first
    // and the computed one second.
    const std::string digest = block->getHash();
    block->setHash(std::string(64, 'f'));
    block->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(block->getHash()), producer.privateKey));
    EXPECT_FALSE(validator->verify(*block, *previous, *previous, true, BlockValidationPipeline(header())));
    const auto lines = errorLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Incorrect Hash: " + std::string(64, 'f') + ", " + digest);
    EXPECT_EQ(lines[1], "Verify Exception..........");
    EXPECT_EQ(lines[2], BlockValidator::refusal("Incorrect hash in block: height #", *block));
}

TEST_F(BlockValidatorTest, FirstFailureEndsTheRun) {
    block->setHash(std::string(64, 'f'));  // wrong hash, and the signature no longer matches it
    const BlockValidationPipeline pipeline({validator->checkSignature(), validator->checkHash()});
    EXPECT_FALSE(validator->verify(*block, *previous, *previous, true, pipeline));
    // Had the hash check run as well, it would have added its own line and made three.
    for (const auto& line : errorLines()) EXPECT_EQ(line.find("Incorrect Hash: "), std::string::npos) << line;
    EXPECT_EQ(errorLines().size(), 2u);
}

TEST_F(BlockValidatorTest, PipelinePassesOtherErrorsUnchangedAndStops) {
    int ran = 0;
    const BlockValidationPipeline pipeline(
        {[&](const Block&, const Block&, const MainBlock&, bool) { ++ran; },
         [](const Block&, const Block&, const MainBlock&, bool) { throw std::runtime_error("store down"); },
         [&](const Block&, const Block&, const MainBlock&, bool) { ++ran; }});
    // An exception that is not a refusal leaves verify() as it is, without a log line. The count
    // of 1 shows that the first check ran and the one after the throw did not.
    EXPECT_THROW(validator->verify(*block, *previous, *previous, false, pipeline), std::runtime_error);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(errorLines().empty());
}

}  // namespace
}  // namespace velmora
