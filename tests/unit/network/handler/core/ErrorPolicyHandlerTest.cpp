/*
 * Drives an error policy handler over loopback connections: a handler ahead of it throws what the
 * running case has stored, and the test then looks at the captured log, at whether the accepted
 * connection closes, and at a recorder behind the policy. A second test sends a hand-built frame,
 * so that the error arises from the message bytes and not from a handler. The last one checks the
 * recognition of database lock texts without a network. Log, journal and marker counter live as
 * long as the fixture, so the table cases use distinct message numbers and clear the log before
 * they start.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "network/handler/HandlerSupport.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/network/handler/core/ErrorPolicyHandler.h"

namespace velmora {
namespace {

using namespace test;

// Throws what the test has put under the NewClient's number; hands every other message on.
class Raiser final : public MessageHandler<NewClient> {
public:
    // Keyed by message number; an entry must be in place before the message with that number is
    // written.
    std::map<int32_t, std::function<void()>> raises;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<NewClient> message) override {
        const auto it = raises.find(numberOf(*message));
        // When the stored function throws, the next line is not reached: the message goes no
        // further and the error takes its place in the pipeline.
        if (it != raises.end()) it->second();
        ctx.fireMessageRead(std::move(message));
    }
};

class ErrorPolicyHandlerTest : public ::testing::Test {
protected:
    // The order of the handlers carries the test: the raiser stands ahead of the policy and the
    // "after" recorder behind it, so a journal entry starting with "after" means that something
    // got past the policy.
    void SetUp() override {
        log = LogLines::capture("ErrorPolicyHandler");
        loopback.listen(std::make_shared<PipelineFactory>(
            codec.spec(std::make_shared<TestConnectionHandler>(node),
                       {loopback.catcher, raiser, std::make_shared<ErrorPolicyHandler>(),
                        std::make_shared<Recorder>("after", node)})));
    }
    void TearDown() override { loopback.stop(); }

    Loopback::Peer peer() {
        auto p = loopback.dial(
            std::make_shared<PipelineFactory>(codec.spec(std::make_shared<TestConnectionHandler>(peerJournal),
                                                         {std::make_shared<Recorder>("peer", peerJournal, true)})));
        EXPECT_TRUE(p.out && p.in);
        return p;
    }
    // Sends a harmless message behind the others and waits until the node has handled it.
    bool handledUpTo(Loopback::Peer& p) {
        // The first marker is 1001, clear of the small case numbers. It must be new each time,
        // because the journal keeps earlier entries and an old marker would end the wait at once.
        const int32_t marker = ++markers;
        p.out->write(NewClient(numbered(marker)));
        return eventually([&] {
            for (const auto& e : node.entries()) {
                if (e == "after msg " + std::to_string(marker)) return true;
            }
            return false;
        });
    }

    // Declared before the loopback and therefore destroyed after it, since its pipelines write to
    // these journals.
    Journal node, peerJournal;
    CodecFixture codec;
    std::shared_ptr<Raiser> raiser = std::make_shared<Raiser>();
    std::shared_ptr<LogLines> log;
    int32_t markers = 1000;
    Loopback loopback;
};

TEST_F(ErrorPolicyHandlerTest, IgnoresNotesOrClosesByTheKindOfError) {
    const struct {
        const char* name;
        std::function<void()> raise;
        bool closes;
        // An empty list means that nothing may be logged. An entry can span several text lines:
        // the closing cases expect the cause, a real line break and tab, then the type with the
        // text again. Empty error text is expected as "null", and a line break inside the text as
        // a backslash and an "n".
        std::vector<std::string> lines;  // what the policy logs; "<peer>" stands for the remote address
    } cases[] = {
        {"sync guard", [] { throw SynchronizationException("Application is not synchronized!"); }, false, {}},
        {"pool refusal", [] { throw CoreException("Mempool is full"); }, false, {"debug Mempool is full"}},
        {"SQLite busy",
         [] { throw std::runtime_error("sqlite3_statement_backend::loadOne: database is locked"); },
         false,
         {"debug sqlite3_statement_backend::loadOne: database is locked"}},
        {"PostgreSQL deadlock",
         [] { throw std::runtime_error("Cannot execute query. ERROR:  deadlock detected"); },
         false,
         {"debug Cannot execute query. ERROR:  deadlock detected"}},
        {"rule judged on this node's state",
         [] {
             // This case and "broken rule" both throw a ValidationException; the one marked as
             // local state is expected to leave the connection open with a debug line.
             ValidationException e("Invalid nonce for 0xab: expected 3, got 5", ExceptionType::INVALID_NONCE);
             e.markLocalState();
             throw e;
         },
         false,
         {"debug Invalid nonce for 0xab: expected 3, got 5"}},
        {"broken rule",
         [] { throw ValidationException("Incorrect signature"); },
         true,
         {"error Connection error <peer> with cause: Incorrect signature\n\tat velmora::ValidationException: Incorrect "
          "signature"}},
        {"missing record",
         [] { throw NotFoundException("Block not found"); },
         true,
         {"error Connection error <peer> with cause: Block not found\n\tat velmora::NotFoundException: Block not "
          "found"}},
        {"no message",
         [] { throw std::runtime_error(""); },
         true,
         {"error Connection error <peer> with cause: null\n\tat std::runtime_error: null"}},
        {"not an exception",
         [] { throw 7; },
         true,
         {"error Connection error <peer> with cause: null\n\tat (unknown error)"}},
        {"peer text",
         [] { throw std::invalid_argument("bad\nline"); },
         true,
         {"error Connection error <peer> with cause: bad\\nline\n\tat std::invalid_argument: bad\\nline"}},
    };
    int32_t number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole log is compared below, so lines of the previous case must be gone before this
        // one raises.
        log->clear();
        raiser->raises[++number] = c.raise;
        auto p = peer();
        p.out->write(NewClient(numbered(number)));
        std::vector<std::string> expected;
        // Works on a copy, because the remote address is known only once this case's connection
        // exists. Debug lines have no placeholder and stay as they are.
        for (std::string line : c.lines) {
            const auto at = line.find("<peer>");
            if (at != std::string::npos) line.replace(at, 6, p.in->remoteAddress());
            expected.push_back(line);
        }
        // A connection is also active before the error has been handled, so "stays open" is
        // checked only after a later message has come through. Both branches also give the policy
        // time to log before the log is read.
        if (c.closes) {
            EXPECT_TRUE(eventually([&] { return !p.in->isActive(); }));
        } else {
            EXPECT_TRUE(handledUpTo(p));
            EXPECT_TRUE(p.in->isActive());
        }
        EXPECT_EQ(log->lines(), expected);
        // Stopped at the policy: the handler behind it sees neither the error nor the failed message.
        for (const auto& e : node.entries()) {
            EXPECT_NE(e, "after msg " + std::to_string(number));
            EXPECT_EQ(e.find("after error"), std::string::npos);
        }
    }
}

// The body ends right after the string's length field, which claims 1048577 bytes. The frame's own
// prefix gives the true body size, so the frame is complete and the string length alone is out of
// range.
TEST_F(ErrorPolicyHandlerTest, AStringLongerThanTheLimitClosesWithOneErrorLine) {
    ByteBuffer body;
    body.writeInt32(5);
    body.writeBytes(std::string_view(kProtocolVersion));
    body.writeInt64(1700000000000);
    body.writeInt8(4);         // NewClient: its uid string comes first
    body.writeInt32(1048577);  // one byte over the string limit
    const Bytes bodyBytes = body.release();
    ByteBuffer frame;
    frame.writeInt32(static_cast<int32_t>(bodyBytes.size()));
    frame.writeBytes(ByteSpan(bodyBytes));
    auto p = peer();
    p.out->writeFrame(std::make_shared<const Bytes>(frame.release()));

    ASSERT_TRUE(eventually([&] { return !p.in->isActive(); }));
    const auto lines = log->lines();
    // Must stop the test on a mismatch, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test; of the cause itself only the
    // offending length is required.
    EXPECT_EQ(lines[0].rfind("error Connection error " + p.in->remoteAddress() + " with cause: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("1048577"), std::string::npos) << lines[0];
}

// The texts come from different databases and partly sit inside longer messages, so an exact
// comparison would not do. A broken unique constraint is a database error too, but not a lock
// failure, and neither is an empty text.
TEST(ErrorPolicyClassifyTest, LockFailuresAreKnownByTheDatabaseTexts) {
    const struct {
        const char* message;
        bool lock;
    } cases[] = {
        {"database is locked", true},
        {"database table is locked", true},
        {"ERROR:  deadlock detected\nDETAIL: Process 1 waits for ShareLock", true},
        {"ERROR:  could not serialize access due to concurrent update", true},
        {"ERROR:  could not obtain lock on row in relation \"account_state\"", true},
        {"ERROR:  canceling statement due to lock timeout", true},
        {"Lock wait timeout exceeded; try restarting transaction", true},
        {"UNIQUE constraint failed: u_transaction.hash", false},
        {"Incorrect signature", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorPolicyHandler::isLockFailure(c.message), c.lock) << c.message;
    }
}

}  // namespace
}  // namespace velmora
