#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "network/handler/HandlerSupport.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/network/handler/core/ErrorPolicyHandler.h"
#include "velmora/network/handler/network/NewClientHandler.h"
#include "velmora/network/handler/network/ProvenConnectionGate.h"
#include "velmora/network/handler/network/client/ChallengeHandler.h"
#include "velmora/network/handler/network/client/GreetingResponseHandler.h"
#include "velmora/network/handler/network/server/GreetingHandler.h"
#include "velmora/network/handler/network/server/InboundHandshakeCap.h"
#include "velmora/network/handler/network/server/ProofHandler.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/server/ConnectionService.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/service/CryptoService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"

namespace velmora::test {

// A key pair the tests hold: node keys, and the keys hand-made peers claim.
struct PeerKey {
    explicit PeerKey(uint8_t seed) : privateKey(32, 0) {
        privateKey[0] = 0x51;
        privateKey[31] = seed;
        uid = ByteUtils::toHexString(ECKey(privateKey).getPublic());
    }
    std::string secretHex() const { return ByteUtils::toHexString(privateKey); }

    Bytes privateKey;
    std::string uid;
};

// Every message one position saw, in order; hands them on unless told to keep them.
class MessageTap final : public ChannelHandler {
public:
    explicit MessageTap(bool keep = false) : keep_(keep) {}

    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override {
        std::shared_ptr<Message> seen(message.release());
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }
        if (keep_) return;
        if (auto copy = cloneOf(*seen)) ctx.fireMessageRead(std::move(copy));
    }

    // The messages of one kind seen so far.
    template <class M>
    std::vector<std::shared_ptr<M>> all() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<M>> out;
        for (const auto& m : seen_) {
            if (auto typed = std::dynamic_pointer_cast<M>(m)) out.push_back(typed);
        }
        return out;
    }
    template <class M>
    std::shared_ptr<M> waitFor(std::size_t index = 0) const {
        std::shared_ptr<M> found;
        eventually([&] {
            auto list = all<M>();
            if (list.size() <= index) return false;
            found = list[index];
            return true;
        });
        return found;
    }

private:
    // The pipeline takes ownership of what passes; the tap keeps its own copy. Only the kinds these tests send.
    template <class M, class... More>
    static std::unique_ptr<Message> copyAs(const Message& message) {
        if (const auto* typed = dynamic_cast<const M*>(&message)) return std::make_unique<M>(*typed);
        if constexpr (sizeof...(More) > 0) {
            return copyAs<More...>(message);
        } else {
            ADD_FAILURE() << "the tap cannot copy a " << typeid(message).name();
            return nullptr;
        }
    }
    static std::unique_ptr<Message> cloneOf(const Message& message) {
        return copyAs<GreetingMessage, GreetingResponseMessage, ChallengeMessage, ProofMessage, NewClient,
                      HeartBeatMessage>(message);
    }

    bool keep_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Message>> seen_;
};

// Answers a message on the connection it came on; for hand-made peers that play one side of the exchange.
class Responder final : public ChannelHandler {
public:
    using Script = std::function<void(Channel&, const Message&)>;
    explicit Responder(Script script) : script_(std::move(script)) {}
    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override {
        script_(ctx.channel(), *message);
        ctx.fireMessageRead(std::move(message));
    }

private:
    Script script_;
};

// Hands every message on, except that while holding it keeps the greeting responses back until release(): for
// tests that need both nodes' proofs taken before either dialler hears its answer.
class ResponseHoldBack final : public ChannelHandler {
public:
    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override {
        if (dynamic_cast<const GreetingResponseMessage*>(message.get()) != nullptr) {
            std::lock_guard lock(mutex_);
            if (holding_) {
                held_.push_back({ctx.channel().shared_from_this(), ctx.position(), std::move(message)});
                return;
            }
        }
        ctx.fireMessageRead(std::move(message));
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    std::size_t heldCount() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Hands the held responses on, each on its own connection's strand.
    void release() {
        std::vector<Held> held;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (auto& h : held) {
            auto message = std::make_shared<std::unique_ptr<Message>>(std::move(h.message));
            h.channel->execute([channel = h.channel, position = h.position, message] {
                HandlerContext ctx(channel->pipeline(), position);
                ctx.fireMessageRead(std::move(*message));
            });
        }
    }

private:
    struct Held {
        std::shared_ptr<Channel> channel;
        std::size_t position;
        std::unique_ptr<Message> message;
    };
    mutable std::mutex mutex_;
    bool holding_ = false;
    std::vector<Held> held_;
};

// One node with the real handshake handlers on both sides, its own key, settings, address book and registry,
// on 127.0.0.1. The registry's connection loop has no dialler, so only the test opens connections. A tap
// before the handshake handlers sees what the node reads; the error policy ends both pipelines.
class TestNode {
public:
    TestNode(LedgerContext& ledger, const std::filesystem::path& dir, const PeerKey& key, int32_t peersNumber = 3,
             InboundHandshakeCap::Limits cap = {1000, 1000}, IdleSettings idle = {})
        : configurator_(writeNodeConfig(dir, key.secretHex()), 9199),
          keys_((configurator_.init(), configurator_), *ledger.cryptoService),
          addresses(keys_, properties, *ledger.clock),
          connections([] { return std::shared_ptr<Dialler>(); }, [](const NetworkAddress&) {}),
          holder(properties, addresses, keys_, connections, *ledger.chainSpecHolder),
          handshakeCap(cap) {
        keys_.init();
        properties.setPeersNumber(peersNumber);
        properties.setPeerPenalty(3'600'000);
        roots({});
        auto gate = std::make_shared<ProvenConnectionGate>();
        auto newClient = std::make_shared<NewClientHandler>(addresses, holder, keys_, *ledger.clock);
        auto policy = std::make_shared<ErrorPolicyHandler>();
        serverSpec = codec.spec(
            std::make_shared<TestConnectionHandler>(journal),
            {catcher, serverTap,
             std::make_shared<GreetingHandler>(keys_, addresses, properties, *ledger.chainSpecHolder, handshakeCap),
             std::make_shared<ProofHandler>(keys_, holder, addresses, properties, *ledger.chainSpecHolder,
                                            handshakeCap),
             gate, newClient, serverTail, policy},
            idle);
        clientSpec =
            codec.spec(std::make_shared<TestConnectionHandler>(journal),
                       {clientTap, responseHoldBack,
                        std::make_shared<GreetingResponseHandler>(configurator_, holder, addresses, properties),
                        std::make_shared<ChallengeHandler>(keys_, addresses, *ledger.chainSpecHolder), gate, newClient,
                        clientTail, policy},
                       idle);
        listener_ =
            runtime_.listen(ListenOptions{"127.0.0.1", 0, 64, true}, std::make_shared<PipelineFactory>(serverSpec));
        port = listener_->port();
        properties.setPort(port);
    }
    ~TestNode() { stop(); }

    // Root nodes as configured ("host:port"), then the start-up of the settings.
    void roots(std::vector<std::string> rootNodes) {
        properties.setRootNodes(std::move(rootNodes));
        properties.init();
    }

    const std::string& uid() const { return keys_.getPublicKeyAsHexString(); }
    NodeInfo infoAt(const std::string& host = "127.0.0.1") const { return NodeInfo(uid(), NetworkAddress(host, port)); }
    NodeConfigurator& configurator() { return configurator_; }

    // Dials `toPort` with the client pipeline and greets, as the connection loop does; an ad hoc request goes
    // on the connection first.
    std::shared_ptr<Channel> dial(int32_t toPort, std::function<void(Channel&)> beforeGreeting = {}) {
        return open(toPort, std::make_shared<PipelineFactory>(clientSpec), [&](Channel& c) {
            if (beforeGreeting) beforeGreeting(c);
            holder.greet(c.shared_from_this());
        });
    }
    // Dials with pipelines of the test's own, without greeting.
    std::shared_ptr<Channel> open(int32_t toPort, std::shared_ptr<const PipelineFactory> pipelines,
                                  std::function<void(Channel&)> onConnected = {}) {
        auto connected = std::make_shared<std::promise<std::shared_ptr<Channel>>>();
        auto future = connected->get_future();
        runtime_.dial(
            "127.0.0.1", toPort, DialOptions{}, std::move(pipelines),
            [connected, onConnected](std::shared_ptr<Channel> c) {
                if (onConnected) onConnected(*c);
                connected->set_value(std::move(c));
            },
            [connected](const DialError& e) {
                connected->set_exception(std::make_exception_ptr(std::runtime_error(e.message)));
            });
        if (future.wait_for(kWait) != std::future_status::ready) return nullptr;
        return future.get();
    }

    // The caught connections go while the event loops still exist.
    void stop() {
        holder.shutdown();
        runtime_.shutdown();
        catcher->clear();
    }

private:
    NodeConfigurator configurator_;
    NodeKeyHolder keys_;

public:
    NodeProperties properties;
    AddressesHolder addresses;
    ConnectionService connections;
    ChannelsHolder holder;
    InboundHandshakeCap handshakeCap;
    Journal journal;
    CodecFixture codec;
    std::shared_ptr<ChannelCatcher> catcher = std::make_shared<ChannelCatcher>();
    std::shared_ptr<MessageTap> serverTap = std::make_shared<MessageTap>();
    std::shared_ptr<MessageTap> clientTap = std::make_shared<MessageTap>();
    std::shared_ptr<MessageTap> serverTail = std::make_shared<MessageTap>(true);
    std::shared_ptr<MessageTap> clientTail = std::make_shared<MessageTap>(true);
    std::shared_ptr<ResponseHoldBack> responseHoldBack = std::make_shared<ResponseHoldBack>();
    PipelineSpec serverSpec, clientSpec;
    int32_t port = 0;

private:
    P2pRuntime runtime_{2};
    std::shared_ptr<P2pListener> listener_;
};

// One chain for every node of a test (a scratch ledger with its genesis and chain spec fixed), and scratch
// folders for the nodes' configuration files.
class HandshakeWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = ScratchDatabase::open(Dialect::SQLITE, "handshake").release();
        consensus = new ConsensusProperties();
        ledger = new TestLedger(scratch->db(), *consensus, scratch->dir() / "chain", "");
        (*ledger)->resolveGenesis();
        (*ledger)->fixChainSpec();
    }
    static void TearDownTestSuite() {
        delete ledger;
        delete consensus;
        delete scratch;
    }

    std::unique_ptr<TestNode> node(uint8_t keySeed, int32_t peersNumber = 3,
                                   InboundHandshakeCap::Limits cap = {1000, 1000}, IdleSettings idle = {}) {
        const auto dir =
            scratch->dir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                              std::to_string(keySeed));
        std::filesystem::remove_all(dir);
        return std::make_unique<TestNode>(**ledger, dir, PeerKey(keySeed), peersNumber, cap, idle);
    }
    const ChainSpec& chain() const { return *(*ledger)->chainSpec; }
    const std::string& digest() const { return (*ledger)->chainSpecHolder->digest(); }

    static inline ScratchDatabase* scratch = nullptr;
    static inline ConsensusProperties* consensus = nullptr;
    static inline TestLedger* ledger = nullptr;
};

}  // namespace velmora::test
