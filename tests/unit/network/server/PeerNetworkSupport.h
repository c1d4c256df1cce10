/*
 * Gives the peer-network tests a node to work on: a key and chain-spec digest shared by the whole
 * suite, and for each test a fresh address book, connection service and registry. Outgoing dials
 * go to a recorder that answers from its own threads, so a test can refuse, delay or count them.
 * Connections that would come from peers are made over a loopback listener, whose far ends write
 * what they receive into journals. A failed dial flows from the dialler through the connection
 * service to a callback that takes the address out of the book.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "network/handler/HandlerSupport.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/server/ConnectionService.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HandshakeAuth.h"

namespace velmora::test {

// Records every address it is asked to dial and answers each on a thread of its own: refused unless
// `connects` says otherwise, with no channel. While held, answers wait for release().
class RecordingDialler final : public Dialler {
public:
    // The answering threads wait on the condition variable without a stop token, so joining them
    // while held would hang. That is why release() comes first.
    ~RecordingDialler() override {
        release();
        // Declared outside the locked block so that the joins happen after the mutex is free
        // again; a thread that is just waking needs that mutex to finish its wait.
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
    }

    bool isShuttingDown() const noexcept override { return false; }
    // The address is recorded before the call returns, so a test can check dialled() at once, but
    // the outcome arrives later on another thread.
    void dial(const NetworkAddress& address, std::function<void(std::shared_ptr<Channel>)> onConnected,
              std::function<void(const DialError&)> onFailed) override {
        std::lock_guard lock(mutex_);
        dialled_.push_back(address);
        changed_.notify_all();
        // Decided at dial time and under the mutex: the predicate must not call dialled(),
        // count(), hold() or any other method here that takes the same lock. With no predicate set
        // the dial is refused.
        const bool connect = connects && connects(address);
        // Callbacks run after the wait's lock has gone out of scope, so they may dial again or
        // read the record. Finished threads stay in the vector until the destructor.
        threads_.emplace_back([this, connect, onConnected, onFailed] {
            {
                std::unique_lock wait(mutex_);
                changed_.wait(wait, [this] { return !held_; });
            }
            if (connect)
                onConnected(nullptr);
            else
                onFailed(DialError{"refused", false});
        });
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    std::vector<NetworkAddress> dialled() const {
        std::lock_guard lock(mutex_);
        return dialled_;
    }
    std::size_t count() const { return dialled().size(); }
    void forget() {
        std::lock_guard lock(mutex_);
        dialled_.clear();
    }

    std::function<bool(const NetworkAddress&)> connects;  // set before the first dial

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<NetworkAddress> dialled_;
    std::vector<std::jthread> threads_;
};

// Keeps each greeting that reaches the listening side.
class GreetingCatcher final : public ChannelHandler {
public:
    // The greeting is copied before the message moves on, as the pointer from the cast is not ours
    // to use once ownership has passed. Other message types go through untouched.
    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override {
        if (const auto* greeting = dynamic_cast<const GreetingMessage*>(message.get())) {
            std::lock_guard lock(mutex_);
            greetings_.push_back(*greeting);
        }
        ctx.fireMessageRead(std::move(message));
    }
    std::vector<GreetingMessage> greetings() const {
        std::lock_guard lock(mutex_);
        return greetings_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<GreetingMessage> greetings_;
};

// A uid other than the node's: 66 hex characters derived from n.
inline std::string peerUid(int n) {
    const std::string text = std::to_string(n);
    return "03" + std::string(64 - text.size(), 'b') + text;
}

// A node's registry over a real node identity (key and chain-spec digest, from one scratch ledger per suite), an
// address book, a dialler that only records, and a loopback listener whose accepted connections stand for peer
// connections.
class RegistryWorld : public ::testing::Test {
protected:
    // The ledger is built on the scratch database and the consensus properties, so both come first
    // here and are deleted after it in TearDownTestSuite. The raw statics own their objects.
    static void SetUpTestSuite() {
        scratch = ScratchDatabase::open(Dialect::SQLITE, "registry").release();
        consensus = new ConsensusProperties();
        identity = new TestLedger(scratch->db(), *consensus, scratch->dir() / "node",
                                  ByteUtils::toHexString(Signer(91).privateKey));
        (*identity)->resolveGenesis();
        (*identity)->fixChainSpec();
    }
    static void TearDownTestSuite() {
        delete identity;
        delete consensus;
        delete scratch;
    }

    void SetUp() override {
        ledger = identity->context.get();
        log = LogLines::capture("ChannelsHolder");
        properties.setPort(9199);
        properties.setPeersNumber(3);
        properties.setRootNodes(roots);
        properties.init();
        book = std::make_unique<AddressesHolder>(*ledger->nodeKeyHolder, properties, clock);
        // Both lambdas read the fixture's members when called, so a test can switch to realDialler
        // after SetUp, and the book must outlive the service that may call back into it.
        connections = std::make_unique<ConnectionService>(
            [this]() -> std::shared_ptr<Dialler> {
                if (realDialler) return realDialler;
                return dialler;
            },
            [this](const NetworkAddress& a) { book->removeNodeInfo(a); }, connectWait);
        holder = std::make_unique<ChannelsHolder>(properties, *book, *ledger->nodeKeyHolder, *connections,
                                                  *ledger->chainSpecHolder);
        // The greeting catcher sits ahead of the recorder and passes every message on, so the
        // node's journal still gets the greetings.
        loopback.listen(std::make_shared<PipelineFactory>(
            codec.spec(std::make_shared<TestConnectionHandler>(nodeJournal),
                       {loopback.catcher, greetings, std::make_shared<Recorder>("node", nodeJournal)})));
    }
    // Takes things down against the order of use: the registry first, then any held dial answers
    // are let go while the connection service and the book still exist, and the book last.
    void TearDown() override {
        holder.reset();
        dialler->release();
        loopback.stop();
        connections.reset();
        book.reset();
    }

    // A peer connection; its journal records what the peer receives and its close.
    struct Peer {
        Loopback::Peer ends;
        Journal* journal;
        NodeInfo info;
    };
    Peer peer(int n) {
        journals.emplace_back();
        Journal& journal = journals.back();
        auto ends = loopback.dial(std::make_shared<PipelineFactory>(codec.spec(
            std::make_shared<TestConnectionHandler>(journal), {std::make_shared<Recorder>("peer", journal, true)})));
        EXPECT_TRUE(ends.out && ends.in);
        return Peer{ends, &journal, NodeInfo(peerUid(n), NetworkAddress("127.0.0.1", 9000 + n))};
    }
    // Looks once and does not wait; a close still on its way needs polling around this call.
    static bool closed(const Peer& p) {
        const auto entries = p.journal->entries();
        return std::find(entries.begin(), entries.end(), "peer inactive") != entries.end();
    }
    std::size_t retries() { return log->startingWith("info Unable to find peer. Retry...").size(); }

    static inline ScratchDatabase* scratch = nullptr;
    static inline ConsensusProperties* consensus = nullptr;
    static inline TestLedger* identity = nullptr;
    LedgerContext* ledger = nullptr;

    // Set before SetUp to change them.
    std::vector<std::string> roots;
    std::chrono::milliseconds connectWait{1000};

    Clock clock;
    NodeProperties properties;
    std::shared_ptr<RecordingDialler> dialler = std::make_shared<RecordingDialler>();
    std::shared_ptr<Dialler> realDialler;  // dials for real instead, when set before a dial
    std::unique_ptr<AddressesHolder> book;
    std::unique_ptr<ConnectionService> connections;
    std::unique_ptr<ChannelsHolder> holder;
    std::shared_ptr<LogLines> log;
    CodecFixture codec;
    Journal nodeJournal;
    // A deque, because adding at the end leaves references to earlier elements valid; pipelines
    // and Peer objects hold on to these journals while more peers are made.
    std::deque<Journal> journals;
    std::shared_ptr<GreetingCatcher> greetings = std::make_shared<GreetingCatcher>();
    // Declared last and so destroyed first, while the journals, codec and catcher its pipelines
    // use are still there.
    Loopback loopback;
};

}  // namespace velmora::test
