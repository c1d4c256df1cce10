/*
 * Checks the request and response that ask for a block by hash: their type codes, their exact
 * bytes and how the reader decides whether a genesis block follows. The height steers the
 * response, since -1 means unknown and ends the message, while a known height must be followed by
 * the genesis body. The tests compare hand-built bytes with wireOf and read them back through
 * readBack.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "model/message/MessageSamples.h"
#include "velmora/enum/MessageType.h"
#include "velmora/ext/BufferUnderflowException.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"

namespace velmora {
namespace {

using test::concat;
using test::i64;
using test::str;
using test::wireOf;

// Sits in the unnamed namespace, so helpers of the same name in other test files do not clash with
// it when linked together.
template <class T>
T readBack(const Bytes& bytes) {
    ByteBuffer buf(bytes);
    T out;
    out.read(buf);
    EXPECT_EQ(buf.readableBytes(), 0u);
    return out;
}

TEST(BlockAvailabilityWireTest, TheTypeTableKnowsBothKinds) {
    EXPECT_EQ(MessageType::get(14), MessageType::BLOCK_AVAILABILITY_REQUEST);
    EXPECT_EQ(MessageType::get(15), MessageType::BLOCK_AVAILABILITY_RESPONSE);
    EXPECT_EQ(MessageType::get(BlockAvailabilityRequest("h")), MessageType::BLOCK_AVAILABILITY_REQUEST);
    EXPECT_EQ(MessageType::get(BlockAvailabilityResponse::unknown("h")), MessageType::BLOCK_AVAILABILITY_RESPONSE);
    // The new message is a temporary that lives until the end of this whole expression, so the raw
    // pointer is still valid while it is cast and compared.
    EXPECT_NE(dynamic_cast<BlockAvailabilityResponse*>(
                  MessageType(MessageType::BLOCK_AVAILABILITY_RESPONSE).newMessage().get()),
              nullptr);
}

TEST(BlockAvailabilityWireTest, LayoutsByteForByte) {
    const GenesisBlockMessage genesis = test::sampleGenesisBlock();
    const struct {
        const char* name;
        Bytes actual;
        // The unknown answer for abc is 4 + 3 bytes of hash and 8 of height, 15 in all. Height 0
        // has its own row because it is a known height and must bring the genesis body; only -1
        // leaves it out.
        Bytes expected;
    } cases[] = {
        {"request", wireOf(BlockAvailabilityRequest("abc")), str("abc")},
        // Unknown: exactly the hash and the eight bytes of -1, nothing after.
        {"unknown", wireOf(BlockAvailabilityResponse::unknown("abc")), concat({str("abc"), i64(-1)})},
        // Known: the genesis body follows the height with no presence flag.
        {"known", wireOf(BlockAvailabilityResponse("abc", 7, genesis)), concat({str("abc"), i64(7), wireOf(genesis)})},
        {"known at 0", wireOf(BlockAvailabilityResponse("abc", 0, genesis)),
         concat({str("abc"), i64(0), wireOf(genesis)})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(BlockAvailabilityWireTest, ReadersTakeTheGenesisExactlyAfterAKnownHeight) {
    const GenesisBlockMessage genesis = test::sampleGenesisBlock();
    const auto known = readBack<BlockAvailabilityResponse>(wireOf(BlockAvailabilityResponse("h", 12, genesis)));
    EXPECT_EQ(known.getHash(), "h");
    EXPECT_EQ(known.getHeight(), 12);
    ASSERT_TRUE(known.getGenesisBlock().has_value());
    EXPECT_EQ(wireOf(*known.getGenesisBlock()), wireOf(genesis));

    // The leftover check in readBack matters here too: the reader must stop right after -1 and not
    // look for a genesis block.
    const auto unknown = readBack<BlockAvailabilityResponse>(concat({str("h"), i64(-1)}));
    EXPECT_FALSE(unknown.isKnown());
    EXPECT_FALSE(unknown.getGenesisBlock().has_value());

    EXPECT_EQ(readBack<BlockAvailabilityRequest>(str("tip")).getHash(), "tip");

    // A known height whose genesis body is missing is a truncated message.
    ByteBuffer cut(concat({str("h"), i64(5)}));
    BlockAvailabilityResponse response;
    EXPECT_THROW(response.read(cut), BufferUnderflowException);

    // The empty form has height 0 and no genesis block until it has read.
    BlockAvailabilityResponse empty;
    EXPECT_EQ(empty.getHeight(), 0);
    EXPECT_FALSE(empty.getGenesisBlock().has_value());
    ByteBuffer out;
    EXPECT_THROW(empty.write(out), std::logic_error);  // a known height is never sent without its genesis block
}

}  // namespace
}  // namespace velmora
