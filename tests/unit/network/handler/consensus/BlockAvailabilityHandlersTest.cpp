/*
 * Drives the block availability handlers through a real pipeline over a socket-free channel and a
 * seeded ledger. An encoded request enters the channel, its lookup runs on the ledger executor,
 * and the answer appears as a frame on that channel, along with a note of the asker's tip in a
 * channel attribute. Responses take the other way, ending in a recording receiver. Because the
 * lookup is offloaded, a test must wait for the executor to drain before it looks at frames or the
 * note.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "network/handler/HandlerSupport.h"
#include "network/transport/TransportSupport.h"
#include "service/block/BlockWorld.h"
#include "velmora/component/sync/BlockAvailabilityReceiver.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"
#include "velmora/network/handler/consensus/BlockAvailabilityRequestHandler.h"
#include "velmora/network/handler/consensus/BlockAvailabilityResponseHandler.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/MessageUtil.h"

namespace velmora::test {
namespace {

struct RecordingReceiver final : BlockAvailabilityReceiver {
    void onBlockAvailabilityResponse(std::shared_ptr<const BlockAvailabilityResponse> response,
                                     std::optional<std::string> peerId) override {
        // The same mutex is taken by the test when it reads the list, so recording and reading
        // cannot overlap whatever thread delivers the response.
        std::lock_guard lock(mutex);
        seen.emplace_back(response->getHeight(), peerId);
    }
    std::mutex mutex;
    std::vector<std::pair<int64_t, std::optional<std::string>>> seen;
};

// The serving side over a seeded ledger of three blocks (0, the epoch-1 genesis at 1, a main block at 2).
class BlockAvailabilityHandlersTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        // A skip or fatal failure in the base set-up does not stop this function by itself, so it
        // must return before touching the ledger.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed({&keyA()});
        clock().advance(15000);
        mainBlock = ledger->ctx.blockManager->createMainBlock();
        ledger->ctx.blockManager->add(mainBlock);
        factory = std::make_unique<PipelineFactory>(
            codec.spec(std::make_shared<TestConnectionHandler>(journal),
                       {std::make_shared<BlockAvailabilityResponseHandler>(receiver),
                        std::make_shared<BlockAvailabilityRequestHandler>(*ledger->ctx.blockManager,
                                                                          ledger->ctx.database, executor, clock()),
                        std::make_shared<Recorder>("tail", journal)}));
        channel = std::make_shared<SocketFreeChannel>(*factory);
    }
    void TearDown() override {
        // The executor stops first, since its tasks use the channel, the block manager and the
        // database. The channel goes next, and the base tears the ledger down last. After an early
        // return from SetUp the channel is null and the reset does nothing.
        executor.shutdown();
        channel.reset();
        BlockWorld::TearDown();
    }
    void receive(const Message& message) {
        const Bytes frame = codec.encoder->encodeFrame(message);
        // The lambda and the span both refer to the local frame, which works because the channel
        // runs the task inline, before this function returns.
        channel->execute([&] { channel->pipeline().fireBytesRead(ByteSpan(frame)); });
    }
    // The frame answering the request, once the lookup has run.
    Bytes answerTo(const std::string& hash) {
        const std::size_t before = channel->frames.size();
        receive(BlockAvailabilityRequest(hash));
        // The answer is written by the offloaded task (the strand runs inline here), which ends before the
        // executor counts it done.
        EXPECT_TRUE(eventually([&] { return executor.pending() == 0; }));
        // A fatal assertion cannot be used in a function that returns a value, so the check is
        // non-fatal and the next line guards against calling back() on an empty list.
        EXPECT_EQ(channel->frames.size(), before + 1);
        return channel->frames.empty() ? Bytes{} : channel->frames.back();
    }
    std::optional<PeerTipHint::PeerTip> peerTip() {
        return channel->attr(BlockAvailabilityRequestHandler::PEER_TIP).get();
    }

    Journal journal;
    CodecFixture codec;
    RecordingReceiver receiver;
    LedgerExecutor executor{2, 64};
    std::shared_ptr<MainBlock> mainBlock;
    std::unique_ptr<PipelineFactory> factory;
    std::shared_ptr<SocketFreeChannel> channel;  // shared: offloaded work holds the connection
};

TEST_P(BlockAvailabilityHandlersTest, KnownBlocksOfEitherKindAreAnsweredWithTheirHeightAndTheLastGenesis) {
    const auto genesis = ledger->ctx.blockManager->lastGenesisBlock();
    const struct {
        const char* name;
        std::string hash;
        int64_t height;
    } cases[] = {{"main block", mainBlock->getHash(), 2}, {"epoch genesis block", genesis->getHash(), 1}};
    for (const auto& c : cases) {
        // Moving the clock gives each round its own time, so a note left over from the round
        // before would not match. The note is replaced even by a lower height: it goes from 2 for
        // the main block to 1 for the genesis.
        clock().advance(1000);
        const Bytes frame = answerTo(c.hash);
        // Both answers carry the same genesis block; for the main block it accompanies height 2,
        // not the block that was asked for.
        EXPECT_EQ(frame, codec.encoder->encodeFrame(
                             BlockAvailabilityResponse(c.hash, c.height, MessageUtil::ofBlock(*genesis))))
            << c.name;
        // Each known request replaces the note of the asker's tip.
        EXPECT_EQ(peerTip(), (PeerTipHint::PeerTip{c.height, clock().nowMillis()})) << c.name;
    }
}

TEST_P(BlockAvailabilityHandlersTest, AnUnknownHashGetsMinusOneAndLeavesTheNote) {
    answerTo(mainBlock->getHash());
    const auto noted = peerTip();
    // Without a note to start from, the later comparison would pass with two empty values and
    // prove nothing.
    ASSERT_TRUE(noted.has_value());
    // If the unknown request rewrote the note, its time would now be 5000 later and the comparison
    // would fail.
    clock().advance(5000);
    EXPECT_EQ(answerTo("no-such-block"),
              codec.encoder->encodeFrame(BlockAvailabilityResponse::unknown("no-such-block")));
    EXPECT_EQ(peerTip(), noted);
    EXPECT_TRUE(journal.entries().empty());  // a request goes no further than its handler
}

TEST_P(BlockAvailabilityHandlersTest, AnswersReachTheSynchroniserWithTheProvenPeerIdOrNone) {
    receive(BlockAvailabilityResponse::unknown("a"));
    // Set between the two responses on the same connection: the first arrives without a proven id
    // and is recorded with none, the second with keyB's. The height of -1 reaches the receiver
    // unchanged.
    channel->attr(ChannelsHolder::PROVEN_UID_KEY).set(keyB().publicHex());
    receive(BlockAvailabilityResponse("b", 4, MessageUtil::ofBlock(*ledger->ctx.blockManager->lastGenesisBlock())));
    std::lock_guard lock(receiver.mutex);
    EXPECT_EQ(receiver.seen, (std::vector<std::pair<int64_t, std::optional<std::string>>>{{-1, std::nullopt},
                                                                                          {4, keyB().publicHex()}}));
    EXPECT_TRUE(channel->frames.empty());  // nothing answered
}

// Parameterised tests need an instantiation to run; this supplies it for the whole suite.
VELMORA_INSTANTIATE_DB_TEST(BlockAvailabilityHandlersTest);

}  // namespace
}  // namespace velmora::test
