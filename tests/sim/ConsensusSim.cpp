// A deterministic simulation of n consensus engines (the real PendingBlockHandler and OwnVoteRecord) on one
// scripted clock and one seeded message scheduler that delays, drops, duplicates and reorders every message,
// crashes and restarts nodes (a restarted node has exactly what its files hold), skews clocks within the clock
// check's offset and lets up to f nodes act byzantine. After every step it checks that no two honest nodes hold
// different blocks at one height, that no honest node signs two hashes for one (slot, stage) and that every block
// an engine commits has a COMMIT quorum; after the bad period it checks that the chain commits again in time.
//
//   velmora-consensus-sim --nodes 4 --cpu-seconds 60        random schedules until the CPU budget is spent
//   velmora-consensus-sim --nodes 7 --seed 1234 --trace     one schedule, replayed step by step
//   velmora-consensus-sim --nodes 4 --ledger sqlite ...     each node's chain in a SQLite ledger of its own
//
// A node's chain lives in a ledger double (fast) or in a real SQLite ledger (the node's storage and import; a
// restarted node opens what its database holds). VELMORA_SOAK=1 runs schedules on the SQLite ledgers for twice
// the budget (the double for eight times), from a fresh first seed, with real signatures.
// A failing schedule prints the command that replays it and its trace.

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NodeLedger.h"
#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/component/consensus/OwnVoteRecord.h"
#include "velmora/component/consensus/PendingBlockHandler.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::sim {
namespace {

constexpr int64_t kMaxSkew = 250;      // the clock check's default offset threshold
constexpr int64_t kExpiry = 10'000;    // the decoder's age limit
constexpr int64_t kGoodDelay = 2'000;  // the message bound after the bad period
constexpr int64_t kLivenessCap = 12;   // slots after the bad period by which a run must have committed anyway
// Stage ids carried by votes and certificates. recordVote counts kCommit votes toward the commit
// quorum, and describe labels any id other than kPrepare as COMMIT.
constexpr int32_t kPrepare = 2;
constexpr int32_t kCommit = 3;

// A broken invariant, or a node that cannot go on. It derives from std::runtime_error, so tick and
// deliver must catch and rethrow it ahead of their general handler, which would otherwise write it
// into the trace as an ordinary node error and let the schedule continue.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where each node keeps its chain: the fast double, or a SQLite ledger of its own.
enum class LedgerKind { DOUBLE, SQLITE };

// Filled from the command line and then read by every schedule of the process. A given seed takes
// precedence over a run of schedules, and a positive schedules count takes precedence over the CPU
// budget.
struct Options {
    int nodes = 4;
    LedgerKind ledger = LedgerKind::DOUBLE;
    std::optional<uint64_t> seed;
    uint64_t firstSeed = 1;
    int64_t schedules = 0;  // 0: as many as the CPU budget allows
    double cpuSeconds = 10;
    bool trace = false;
    bool realSignatures = false;
    bool honest = false;  // no byzantine nodes
    std::string program;
};

std::string hex(const Bytes& bytes) { return ByteUtils::toHexString(bytes); }
Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The keys of node i, the same in every schedule.
const ECKey& keyOf(int i) {
    static std::mutex mutex;
    // Entries are not removed and each key sits behind a unique_ptr, so the returned reference
    // stays valid while later calls add other nodes.
    static std::map<int, std::unique_ptr<ECKey>> keys;
    const std::lock_guard lock(mutex);
    auto& key = keys[i];
    if (!key) key = std::make_unique<ECKey>(secretOf(i));
    return *key;
}

// Real signatures are slow; a verdict once reached is kept for the whole process.
class SignatureBook {
public:
    explicit SignatureBook(bool real) : real_(real) {}
    std::string sign(const Bytes& digest, int signer, const std::string& publicKey) {
        if (real_) return SignatureUtils::sign(digest, keyOf(signer).getPrivate());
        return stand_in(digest, publicKey);
    }
    bool verify(const Bytes& digest, const std::string& signature, const std::string& publicKey) {
        if (!real_) return signature == stand_in(digest, publicKey);
        // The verdict depends on all three inputs, so all three form the cache key. A rejected
        // signature is cached just like an accepted one.
        std::string key = hex(digest) + "|" + signature + "|" + publicKey;
        const auto it = verdicts_.find(key);
        if (it != verdicts_.end()) return it->second;
        bool ok = false;
        // A key or signature that makes the library throw counts as an invalid vote, as byzantine
        // or damaged input must not end the schedule.
        try {
            ok = SignatureUtils::verify(digest, signature, ByteUtils::fromHexString(publicKey));
        } catch (const std::exception&) {
            ok = false;
        }
        verdicts_.emplace(std::move(key), ok);
        return ok;
    }

private:
    // Hashes the digest followed by the public key and keeps 24 hex digits (12 bytes). No private
    // key enters, so verify can recompute the value and compare; a changed digest or another
    // signer's key gives a different string.
    static std::string stand_in(const Bytes& digest, const std::string& publicKey) {
        Bytes text = digest;
        text.insert(text.end(), publicKey.begin(), publicKey.end());
        return hex(HashUtils::sha256(text)).substr(0, 24);
    }
    bool real_;
    std::unordered_map<std::string, bool> verdicts_;
};

// One entry of the schedule's queue. The fields from, sentAt and message matter for DELIVER alone;
// GOOD and SLOT concern the whole network and carry node -1, which is why step handles them before
// it indexes nodes_.
struct Event {
    // TICK is a slot start on one node's own skewed clock, while SLOT is a slot start on the true
    // clock, used for the liveness bound. GOOD marks the end of the bad period.
    enum Kind { TICK, DELIVER, CRASH, RESTART, CATCH_UP, GOOD, SLOT };
    int64_t time;
    // Overwritten by Simulation::schedule, so the zeros in the initialisers there are
    // placeholders.
    uint64_t seq;
    Kind kind;
    int node;
    int from = -1;
    int64_t sentAt = 0;  // the sender's clock
    std::shared_ptr<const Message> message;
    // Used through std::greater, this makes the priority queue yield the earliest event first.
    // Equal times fall back to the order of scheduling: of two events at 5000 with seq 7 and 9,
    // the one with 7 runs first. Without that tie-break the order of simultaneous events would be
    // left to the heap.
    bool operator>(const Event& other) const { return std::tie(time, seq) > std::tie(other.time, other.seq); }
};

class Simulation;

// One node's ledger double: the producer schedule, a hash-linked chain and import's block checks.
class SimLedger final : public NodeLedger {
public:
    SimLedger(Simulation& sim, int index);
    int64_t epochStart() const override { return 0; }
    // Times before the epoch start count as slot 0. A negative slot would give ownerOf a negative
    // remainder and so an index outside the key list.
    int64_t slotNumber(int64_t time) const override { return time < 0 ? 0 : time / kPeriod; }
    bool isInIntermission(int64_t time) const override { return time % kPeriod >= kDuration; }
    // Measured on the node's own clock. Exactly on a boundary the result is a whole period, not 0.
    int64_t timeToNextTimeSlot() const override { return kPeriod - now() % kPeriod; }
    std::vector<std::string> promotersPublicKeys() const override;
    std::string currentSlotOwner() const override;
    std::string slotGridId() const override { return "grid"; }
    BlockPtr lastBlock() const override { return chain.back(); }
    MainPtr lastMainBlock() const override { return chain.back(); }
    // The constructor already puts a genesis block into the chain, so the engine is told that none
    // is needed and createGenesisBlock counts as a logic error.
    bool isGenesisBlockRequired() const override { return false; }
    GenesisPtr createGenesisBlock() override { throw std::logic_error("no epochs here"); }
    MainPtr createMainBlock() override;
    void add(const BlockPtr& block) override;
    bool verify(const MainBlock& block, const Block& tip, const MainBlock& lastMainBlock, Checks checks) const override;
    const Bytes& ownPrivateKey() const override { return privateKey; }
    int64_t tipHeight() const override { return chain.back()->getHeight(); }
    // A height is also the index into the chain. Heights below zero or above the tip give an empty
    // string, so a caller that compares two ledgers has to make sure first that both reach that
    // height, as takeChain does.
    std::string hashAt(int64_t height) const override {
        return height >= 0 && height < static_cast<int64_t>(chain.size())
                   ? chain[static_cast<std::size_t>(height)]->getHash()
                   : std::string();
    }
    // The start is clamped to the end of the chain, so a height at or above the tip gives an empty
    // list. With blocks #0 to #3, height 1 starts at index 2 and yields #2 and #3, while height 5
    // gives min(4, 6) = 4, the end.
    std::vector<BlockPtr> blocksAbove(int64_t height) const override {
        return {chain.begin() +
                    std::min(static_cast<std::ptrdiff_t>(chain.size()), static_cast<std::ptrdiff_t>(height + 1)),
                chain.end()};
    }
    // Appends without add's link check and without reporting to engineCommitted, because a
    // caught-up block arrives without a certificate. takeChain has compared the hash at the tip
    // beforehand and hands over the blocks in height order.
    void store(const BlockPtr& block) override { chain.push_back(std::dynamic_pointer_cast<MainBlock>(block)); }

    Simulation& sim;
    Bytes privateKey;
    // Never empty, and the block at index i has height i: the constructor adds genesis at 0, add
    // insists on the next height, and takeChain stores from the tip upwards.
    std::vector<MainPtr> chain;
};

// Stands in for the node's synchronisation. checkLastBlock moves the status from SYNCHRONIZED to
// PROCESSING and schedules an event; Simulation::catchUp moves it back when that event runs. In
// between the node proposes nothing.
class SimSync final : public ConsensusSync {
public:
    SimSync(Simulation& sim, int index, const NodeLedger& ledger) : sim(sim), index(index), ledger(ledger) {}
    SyncStatus getStatus() const override { return status; }
    bool isInSync(const Block& block) const override;
    void checkLastBlock(std::optional<int64_t> heightAhead) override;

    Simulation& sim;
    int index;
    const NodeLedger& ledger;
    SyncStatus status = SyncStatus::SYNCHRONIZED;
};

// The engine's way out to the simulated network: broadcast enters the scheduler, where faults are
// applied, while messages to a single address are discarded.
class SimNetwork final : public NetworkApiService {
public:
    SimNetwork(Simulation& sim, int index) : sim(sim), index(index) {}
    void broadcast(std::shared_ptr<const Message> message) override;
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }

    Simulation& sim;
    int index;
};

// Discards the engines' equivocation reports. The simulation finds honest double signing by
// itself, in recordVote, and byzantine nodes are expected to equivocate.
class NoReports final : public EquivocationSink {
public:
    void report(std::string, int64_t, int32_t, std::string, std::string, std::string, std::string) override {}
};

// A node as the scheduler sees it. Ledger, sync, network and recordPath outlive a crash; record
// and handler are destroyed by it and rebuilt by startNode. A byzantine node has neither of those
// two, since its behaviour comes from byzantineTick and byzantineHear.
struct Node {
    int index = 0;
    bool byzantine = false;
    bool up = true;
    int dyingSends = -1;      // >= 0: killed once that many more messages have left
    // While the node is down or catching up this holds a value far beyond any simulated time, so
    // checkBound's comparison fails for it.
    int64_t inStepSince = 0;  // up and synchronised (no tip check running) since then
    std::unique_ptr<NodeLedger> ledger;
    std::unique_ptr<SimSync> sync;
    std::unique_ptr<SimNetwork> network;
    std::unique_ptr<OwnVoteRecord> record;
    std::unique_ptr<PendingBlockHandler> handler;
    std::filesystem::path recordPath;
    // A byzantine node's memory: the proposals and votes it has seen.
    std::map<std::string, std::shared_ptr<const PendingBlockMessage>> seenBlocks;
    // Keyed by stage, hash and slot, then from public key to signature. A vote that arrives twice
    // therefore counts once toward the certificate the node builds.
    std::map<std::tuple<int32_t, std::string, int64_t>, std::map<std::string, std::string>> seenVotes;
};

// Totals over all schedules of a run. A schedule that fails its checks throws before run reaches
// the last increments, so it is missing from schedules and refusedCommits, though its steps are
// counted.
struct Figures {
    int64_t schedules = 0;
    int64_t steps = 0;
    int64_t withByzantine = 0;
    int64_t crashes = 0;
    int64_t refusedCommits = 0;
    std::vector<int64_t> recoverSlots;
    // The same counted in slots of honest owners, and the schedules that took longer than two of them.
    std::vector<int64_t> recoverHonestSlots;
    std::vector<uint64_t> pastSecondHonestSlot;
};

// Runs one schedule as a discrete-event loop: setUp draws the faults and queues the first events,
// step handles one event at a time, and handling it queues further ones. The engines call back in
// through the ledger and network doubles, where the invariants are checked. All of it is driven by
// the seed, so adding, removing or reordering a random draw changes what every existing seed does.
class Simulation final : public SimWorld {
public:
    // Keeps references to the options and the signature book, so both must outlive the simulation.
    // Nothing is created on disk until run calls setUp.
    Simulation(const Options& options, uint64_t seed, SignatureBook& signatures, bool trace)
        : options_(options),
          seed_(seed),
          rng_(seed),
          lateRng_(seed ^ 0x9e3779b97f4a7c15ULL),
          signatures_(signatures),
          tracing_(trace) {}
    // Handler, record and ledger go in that order because the handler is built on the other two,
    // and all of them go before the directory that holds the record files is deleted.
    ~Simulation() override {
        for (auto& node : nodes_) {
            node.handler.reset();
            node.record.reset();
            node.ledger.reset();
        }
        // The error_code form keeps a failed removal from throwing out of the destructor. The
        // directory is still empty as a path if setUp did not get that far.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // The ledgers, syncs and networks hold references to this very object, so a copy would own
    // nodes that talk to the original.
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Runs the schedule; throws Failure.
    void run(Figures& figures);
    const std::vector<std::string>& trace() const { return trace_; }

    // For the ledgers and the doubles.
    int64_t time() const override { return time_; }
    std::string signVote(const Bytes& digest, int signer, const std::string& publicKey) override {
        return signatures_.sign(digest, signer, publicKey);
    }
    bool isValidVote(const Bytes& digest, const std::string& signature, const std::string& publicKey) override {
        return signatures_.verify(digest, signature, publicKey);
    }
    void engineCommitted(int node, const MainBlock& block) override;
    // A refusal is counted and traced but does not fail the schedule. The total shows up in the
    // closing summary.
    void commitRefused(int node, const Block& block, const std::string& why) override {
        note(name(node) + "'s ledger refuses #" + std::to_string(block.getHeight()) + " " + block.getHash() + ": " +
             why);
        ++refusedCommits_;
    }
    int n() const { return static_cast<int>(nodes_.size()); }
    const std::vector<std::string>& keys() const { return keys_; }
    // Producers take turns: with 4 nodes, slot 9 belongs to node 9 % 4 = 1. It needs nodes_ at its
    // full size, as n() is the divisor.
    int ownerOf(int64_t slot) const { return static_cast<int>(slot % n()); }
    void broadcastFrom(int from, const std::shared_ptr<const Message>& message);
    void startCatchUp(int node);
    int quorum() const { return ConsensusProperties::bftQuorum(n()); }
    // The fields are joined with a separator so that height 1 with a hash starting in 2 cannot
    // read like height 12. The salt is the block's transaction Merkle hash, empty for honest
    // blocks; byzantine ones vary it to get different hashes from otherwise equal fields.
    std::string blockHash(int64_t height, const std::string& previous, int64_t timestamp, const std::string& key,
                          const std::string& salt) const {
        return hex(HashUtils::sha256(toBytes(std::to_string(height) + "|" + previous + "|" + std::to_string(timestamp) +
                                             "|" + key + "|" + salt)))
            .substr(0, 16);
    }
    // Draws no random numbers and touches nothing but the trace, so a schedule takes the same
    // course with and without tracing. The replay after a failure depends on this.
    void note(const std::string& line) {
        if (tracing_) trace_.push_back("t=" + std::to_string(time_) + " " + line);
    }

private:
    void setUp();
    void startNode(Node& node);
    void crash(Node& node);
    void schedule(Event event);
    void send(int from, int to, const std::shared_ptr<const Message>& message, int64_t extraDelay);
    void step(const Event& event);
    void tick(Node& node, int64_t slot);
    void deliver(Node& node, const Event& event);
    void catchUp(Node& node);
    void takeChain(Node& node, const NodeLedger& source);
    void byzantineTick(Node& node, int64_t slot);
    void byzantineHear(Node& node, const std::shared_ptr<const Message>& message);
    int64_t lastMoment(int64_t slot);
    std::shared_ptr<const BlockApprovalMessage> byzantineVote(Node& node, int32_t stage, const std::string& hash,
                                                              int64_t slot);
    void sendToSome(int from, const std::shared_ptr<const Message>& message, int64_t extraDelay);
    void recordVote(const BlockApprovalMessage& vote, bool honestSender);
    void checkBound(int64_t slot);
    void checkLiveness(Figures& figures);
    std::string name(int i) const { return fmt::format("{}{}", nodes_[i].byzantine ? 'b' : 'p', i); }
    std::string describe(const Message& message) const;
    // Takes a draw even when p is 0, so a rate of zero still moves the generator on. The standard
    // leaves the algorithms of the distributions to the library, so a seed is tied to the standard
    // library the program was built with.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // Both ends are included.
    int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
    // Slots of the true clock. A node with a skewed clock may already be in the next slot or still
    // in the previous one.
    int64_t slotOf(int64_t time) const { return time / kPeriod; }
    bool bad() const { return time_ < goodFrom_; }
    int64_t honestHeight() const;

    // A reference to the caller's object, not a copy.
    const Options& options_;
    uint64_t seed_;
    std::mt19937_64 rng_;
    std::mt19937_64 lateRng_;
    SignatureBook& signatures_;
    bool tracing_;
    std::vector<std::string> trace_;
    std::filesystem::path dir_;
    ConsensusProperties properties_;
    NoReports reports_;
    // Sized once in setUp and not resized afterwards, so references to a node stay valid while
    // events are handled.
    std::vector<Node> nodes_;
    std::vector<std::string> keys_;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
    uint64_t seq_ = 0;
    int64_t time_ = 0;
    int64_t goodFrom_ = 0;
    // Exclusive end of the schedule. engineCommitted pulls it forward once the chain has
    // recovered.
    int64_t endAt_ = 0;
    int64_t heightAtGood_ = -1;
    std::optional<int64_t> recoveredAt_;
    std::vector<int64_t> honestSlots_;  // the slots of honest owners since the bad period
    int64_t refusedCommits_ = 0;
    // The fault model of the bad period.
    double drop_ = 0, duplicate_ = 0, crashRate_ = 0, longDelay_ = 0;
    int64_t maxDelay_ = 0;
    // Filled only when setUp draws a partition; send tests the partition's time window first and
    // so does not index an empty vector.
    std::vector<int> side_;  // partition side of each node while a partition holds
    int64_t partitionFrom_ = 0, partitionTo_ = 0;
    // What the invariants look at.
    std::map<int64_t, std::pair<std::string, int>> heldAt_;                     // height: hash, first holder
    // Belongs to the simulation and not to the node, so it survives crashes. A restarted node that
    // has forgotten a vote and signs another hash for the same slot and stage is caught here.
    std::map<std::tuple<int, int64_t, int32_t>, std::string> signedBy_;         // honest (node, slot, stage)
    // Votes of byzantine signers are included, as they count toward a quorum too. Votes for one
    // hash in different slots stay apart and do not add up.
    std::map<std::pair<std::string, int64_t>, std::set<std::string>> commits_;  // (hash, slot): COMMIT signers
};

// ---- Doubles

SimLedger::SimLedger(Simulation& s, int i)
    : NodeLedger(s, i, hex(keyOf(i).getPublic())), sim(s), privateKey(keyOf(i).getPrivate()) {
    // The same genesis on every node, so that all chains agree at height 0 and the first proposals
    // have a common parent.
    chain.push_back(std::make_shared<MainBlock>(0, 0, "", "genesis", "sig", "", "", "", ""));
}

std::vector<std::string> SimLedger::promotersPublicKeys() const { return sim.keys(); }

// Asks the node's own clock, so near a slot boundary two nodes can name different owners at the
// same moment.
std::string SimLedger::currentSlotOwner() const { return sim.keys()[sim.ownerOf(slotNumber(now()))]; }

// Builds the next block on the tip but leaves the chain alone. The block enters the chain through
// add, once the engine commits it. The timestamp comes from the node's skewed clock.
ConsensusLedger::MainPtr SimLedger::createMainBlock() {
    const auto& tip = *chain.back();
    const int64_t timestamp = now();
    // The empty salt has to match the Merkle hash the block carries, because verify recomputes the
    // hash from that field.
    const std::string hash = sim.blockHash(tip.getHeight() + 1, tip.getHash(), timestamp, publicKey_, "");
    return std::make_shared<MainBlock>(timestamp, tip.getHeight() + 1, tip.getHash(), hash, "sig", publicKey_, "", "",
                                       "");
}

// The engine's commit. Adding the current tip once more is a no-op that is not reported again; any
// other block must have the next height and name the tip as its parent, or the call throws and the
// chain is unchanged.
void SimLedger::add(const BlockPtr& block) {
    const auto main = std::dynamic_pointer_cast<MainBlock>(block);
    if (main == nullptr) throw std::logic_error("only main blocks here");
    if (main->getHash() == chain.back()->getHash()) return;
    if (main->getHeight() != chain.back()->getHeight() + 1 || main->getPreviousHash() != chain.back()->getHash()) {
        throw std::runtime_error("block does not link onto the tip");
    }
    // The block is in the chain before the invariants are checked, so a Failure from
    // engineCommitted leaves it there; the schedule ends at that point anyway.
    chain.push_back(main);
    sim.engineCommitted(index_, *main);
}

// Works at two levels. AUTHENTICITY looks at the hash and signature alone, which lets a block be
// judged that does not follow the given tip; otherwise the link to the tip, a strictly later
// timestamp and the owner of the timestamp's slot are checked as well.
bool SimLedger::verify(const MainBlock& block, const Block& tip, const MainBlock&, Checks checks) const {
    // Signature and hash: the hash covers every field, and a block is signed by its producer.
    const bool authentic =
        block.getHash() == sim.blockHash(block.getHeight(), block.getPreviousHash(), block.getTimestamp(),
                                         block.getPublicKey(), block.getTransactionMerkleHash()) &&
        block.getSignature() == "sig";
    if (!authentic) return false;
    if (checks == Checks::AUTHENTICITY) return true;
    // Import's rules: it follows the tip and its producer owns the slot its own timestamp falls in.
    return block.getHeight() == tip.getHeight() + 1 && block.getPreviousHash() == tip.getHash() &&
           block.getTimestamp() > tip.getTimestamp() &&
           block.getPublicKey() == sim.keys()[sim.ownerOf(slotNumber(block.getTimestamp()))];
}

// True for the tip itself and for a block that follows directly on it. A block further ahead, or
// on another parent, means the node does not hold the chain that block belongs to.
bool SimSync::isInSync(const Block& block) const {
    const auto tipBlock = ledger.lastBlock();
    const auto& tip = *tipBlock;
    return block.getHash() == tip.getHash() ||
           (block.getHeight() == tip.getHeight() + 1 && block.getPreviousHash() == tip.getHash());
}

// Starts one catch-up at a time: while one is running, further calls return at once. The height
// hint is ignored because catchUp looks at the other nodes' tips itself.
void SimSync::checkLastBlock(std::optional<int64_t>) {
    if (status != SyncStatus::SYNCHRONIZED) return;
    status = SyncStatus::PROCESSING;
    sim.startCatchUp(index);
}

void SimNetwork::broadcast(std::shared_ptr<const Message> message) { sim.broadcastFrom(index, message); }

// ---- The schedule

void Simulation::setUp() {
    properties_.setTimeSlotDuration(kDuration);
    properties_.setTimeSlotInterval(kInterval);
    properties_.setEpochHeight(200);  // one epoch: no schedule comes near its end
    const int count = options_.nodes;
    // The largest number of faulty nodes with n >= 3f + 1: 4 nodes give 1, 7 give 2, and 3 or
    // fewer give 0.
    const int f = (count - 1) / 3;
    // The coin is tossed before the options are looked at, but uniform runs only when byzantine
    // nodes are allowed. A seed may therefore unfold differently with --honest, and the replay
    // command has to repeat that flag.
    const int byzantine = chance(0.5) || options_.honest || f == 0 ? 0 : static_cast<int>(uniform(1, f));
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
    // The first entries of the shuffled order become the byzantine nodes, so their places in the
    // owner rotation vary from seed to seed.
    std::shuffle(order.begin(), order.end(), rng_);
    // On Linux /dev/shm is held in memory, which keeps the file writes of the vote records off the
    // disk.
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    // Process id and seed together keep simulations that run at the same time in different
    // processes out of each other's files. A leftover directory of that name is cleared first, as
    // an old vote record would bring foreign votes into the schedule.
    dir_ = base / ("velmora-sim-" + std::to_string(::getpid()) + "-" + std::to_string(seed_));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    nodes_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) keys_.push_back(hex(keyOf(i).getPublic()));
    for (int i = 0; i < byzantine; ++i)
        nodes_[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])].byzantine = true;

    // The bad period's faults.
    const int64_t badSlots = uniform(2, 12);
    // One schedule in five loses nothing to random drops; the others lose up to 35 percent of the
    // messages.
    drop_ = chance(0.2) ? 0 : std::uniform_real_distribution<double>(0, 0.35)(rng_);
    duplicate_ = std::uniform_real_distribution<double>(0, 0.2)(rng_);
    longDelay_ = std::uniform_real_distribution<double>(0, 0.4)(rng_);
    // The largest choice exceeds kExpiry, so some delayed messages arrive too old and deliver
    // throws them away. The smaller ones reorder messages that are still accepted.
    maxDelay_ = std::array<int64_t, 4>{1'500, 5'000, 9'000, 16'000}[static_cast<std::size_t>(uniform(0, 3))];
    crashRate_ = std::array<double, 3>{0, 0.1, 0.3}[static_cast<std::size_t>(uniform(0, 2))];
    // Slot 0 passes without a proposal and the bad slots are 1 to badSlots. With 5 of them, the
    // good period begins at the start of slot 6.
    goodFrom_ = (1 + badSlots) * kPeriod;
    // The window lies within the bad period. The sides are tossed per node, so they may be uneven
    // or leave everybody on one side, and an empty window counts as no partition.
    if (chance(0.4)) {
        partitionFrom_ = uniform(kPeriod, goodFrom_);
        partitionTo_ = uniform(partitionFrom_, goodFrom_);
        for (int i = 0; i < count; ++i) side_.push_back(static_cast<int>(uniform(0, 1)));
    }
    note("schedule: " + std::to_string(count) + " nodes, " + std::to_string(byzantine) + " byzantine, " +
         std::to_string(badSlots) + " bad slots, drop " + std::to_string(drop_) + ", duplicate " +
         std::to_string(duplicate_) + ", long delays " + std::to_string(longDelay_) + " up to " +
         std::to_string(maxDelay_) + " ms, crash rate " + std::to_string(crashRate_) +
         (partitionTo_ > partitionFrom_
              ? ", partition " + std::to_string(partitionFrom_) + ".." + std::to_string(partitionTo_)
              : std::string()));

    for (int i = 0; i < count; ++i) {
        Node& node = nodes_[static_cast<std::size_t>(i)];
        node.index = i;
        // The path stays the same for the whole schedule, so a restarted node reads back the
        // record it wrote before its crash.
        node.recordPath = dir_ / ("p" + std::to_string(i) + "-" + OwnVoteRecord::FILE_NAME);
        if (options_.ledger == LedgerKind::SQLITE) {
            node.ledger = openSqliteLedger(*this, i, count, properties_);
        } else {
            node.ledger = std::make_unique<SimLedger>(*this, i);
        }
        node.sync = std::make_unique<SimSync>(*this, i, *node.ledger);
        node.network = std::make_unique<SimNetwork>(*this, i);
        // Must be set before the node starts and before its first tick is computed below.
        node.ledger->skew = uniform(-kMaxSkew, kMaxSkew);
        if (!node.byzantine) startNode(node);
        note(name(i) + " skew " + std::to_string(node.ledger->skew));
        // The first tick comes when the node's own clock reads kPeriod, the start of slot 1. A
        // node that is 200 ms fast therefore ticks 200 ms before the true boundary.
        schedule({kPeriod - node.ledger->skew, 0, Event::TICK, i});
        if (node.byzantine) continue;
        // At most one crash per bad slot, at a random moment in it. Only honest nodes crash.
        for (int64_t slot = 1; slot <= badSlots; ++slot) {
            if (chance(crashRate_)) schedule({slot * kPeriod + uniform(0, kPeriod - 1), 0, Event::CRASH, i});
        }
    }
    // Queued before the SLOT events and before any restart, so at the same time it has the lower
    // sequence number and runs first. checkBound relies on this, as it needs heightAtGood_, and a
    // RESTART due at that moment finds the node already up.
    schedule({goodFrom_, 0, Event::GOOD, -1});
    // Liveness is checked at every slot start after the bad period (checkBound), up to a cap.
    for (int64_t slot = goodFrom_ / kPeriod; slot < goodFrom_ / kPeriod + kLivenessCap; ++slot) {
        schedule({slot * kPeriod, 0, Event::SLOT, -1});
    }
    endAt_ = goodFrom_ + kLivenessCap * kPeriod;
}

// Creates the parts of a node that do not survive a crash. The record must exist before the
// handler that is built on it.
void Simulation::startNode(Node& node) {
    // On the first start the node already counts as up and its ledger is open; only a restart has
    // to open the ledger again.
    if (!node.up) node.ledger->start();
    try {
        // An honest node must always be able to read back its own file. If the record cannot be
        // opened, the schedule fails, because that node would be lost for good.
        node.record = std::make_unique<OwnVoteRecord>(node.recordPath);
    } catch (const std::exception& e) {
        throw Failure(name(node.index) + " cannot start: " + e.what());
    }
    node.handler = std::make_unique<PendingBlockHandler>(*node.ledger, *node.network, *node.sync, properties_, reports_,
                                                         *node.record);
    node.up = true;
    node.dyingSends = -1;
}

// Destroys what lived in memory: first the handler, then the record it writes to, then the ledger
// is stopped. Messages the node has already sent stay in the queue and are still delivered.
void Simulation::crash(Node& node) {
    note(name(node.index) + " killed");
    node.up = false;
    node.dyingSends = -1;
    node.inStepSince = std::numeric_limits<int64_t>::max() / 2;
    node.handler.reset();
    node.record.reset();
    node.ledger->stop();
    // Down for a third of a period to three periods, but no longer than the bad period. Crashes
    // happen only in the bad period, so this time is not in the past.
    const int64_t back = std::min(time_ + uniform(kPeriod / 3, 3 * kPeriod), goodFrom_);
    schedule({back, 0, Event::RESTART, node.index});
}

void Simulation::schedule(Event event) {
    event.seq = ++seq_;
    events_.push(std::move(event));
}

// All messages of an honest engine pass through here. The vote is recorded as it leaves, so a vote
// that was signed but died unsent does not count for the invariants, and no other node can have
// seen it.
void Simulation::broadcastFrom(int from, const std::shared_ptr<const Message>& message) {
    Node& node = nodes_[static_cast<std::size_t>(from)];
    // The node is in its last event: from here on its messages vanish, until tick or deliver
    // finishes and kills it. A broadcast goes out to all receivers or to none; partial delivery
    // comes from the losses in send.
    if (node.dyingSends == 0) {
        note(name(from) + " dies before sending " + describe(*message));
        return;
    }
    if (node.dyingSends > 0) --node.dyingSends;
    if (const auto vote = std::dynamic_pointer_cast<const BlockApprovalMessage>(message)) {
        // A vote with another node's key is a relayed one and is not held against this node,
        // though it still counts toward the commit quorum.
        recordVote(*vote, !node.byzantine && vote->getPublicKey() == keys_[static_cast<std::size_t>(from)]);
    }
    note(name(from) + " sends " + describe(*message));
    for (int to = 0; to < n(); ++to) {
        if (to != from) send(from, to, message, 0);
    }
}

// Feeds two invariants. An honest node's own vote must match the first hash it signed for that
// slot and stage, so repeating the vote is fine: p2 may send A for slot 5 stage 3 twice, but B
// after A fails the schedule.
void Simulation::recordVote(const BlockApprovalMessage& vote, bool ownHonest) {
    if (ownHonest) {
        const auto key =
            std::make_tuple(static_cast<int>(std::ranges::find(keys_, vote.getPublicKey()) - keys_.begin()),
                            vote.getSlot(), vote.getStageId());
        const auto [it, fresh] = signedBy_.try_emplace(key, vote.getHash());
        if (!fresh && it->second != vote.getHash()) {
            throw Failure(name(std::get<0>(key)) + " signed two hashes for slot " + std::to_string(vote.getSlot()) +
                          " stage " + std::to_string(vote.getStageId()) + ": " + it->second + " and " + vote.getHash());
        }
    }
    // A set of public keys, so a vote sent again does not bring the quorum closer.
    if (vote.getStageId() == kCommit) commits_[{vote.getHash(), vote.getSlot()}].insert(vote.getPublicKey());
}

// Applies the network's faults and queues the delivery. In the good period nothing is lost and the
// delay is 1 to kGoodDelay ms. The time of sending decides which rules apply, so a message sent at
// the end of the bad period can still arrive late in the good one.
void Simulation::send(int from, int to, const std::shared_ptr<const Message>& message, int64_t extraDelay) {
    int64_t delay = uniform(1, kGoodDelay);
    if (bad()) {
        // The partition is tested at the moment of sending, so a message already under way when it
        // begins still gets across.
        if (partitionTo_ > partitionFrom_ && time_ >= partitionFrom_ && time_ < partitionTo_ &&
            side_[static_cast<std::size_t>(from)] != side_[static_cast<std::size_t>(to)]) {
            return;
        }
        if (chance(drop_)) return;
        delay = chance(longDelay_) ? uniform(0, maxDelay_) : uniform(1, 800);
        // The copy gets a delay of its own and may overtake the original. It is drawn only after
        // the drop test, so a dropped message has no copy.
        if (chance(duplicate_)) {
            schedule({time_ + extraDelay + uniform(0, maxDelay_), 0, Event::DELIVER, to, from,
                      nodes_[static_cast<std::size_t>(from)].ledger->now() + extraDelay, message});
        }
    }
    // The sending time is shifted along with extraDelay: a vote held back for 5 s looks as if it
    // had been sent 5 s later, and its age on arrival covers the network delay alone.
    schedule({time_ + extraDelay + delay, 0, Event::DELIVER, to, from,
              nodes_[static_cast<std::size_t>(from)].ledger->now() + extraDelay, message});
}

void Simulation::run(Figures& figures) {
    setUp();
    if (!nodes_.empty() && std::ranges::any_of(nodes_, [](const Node& node) { return node.byzantine; })) {
        ++figures.withByzantine;
    }
    // endAt_ is read anew on each pass because a commit can move it forward. Events at or after it
    // stay unhandled.
    while (!events_.empty() && events_.top().time < endAt_) {
        // A copy, because pop destroys the entry and step pushes new events into the same queue.
        const Event event = events_.top();
        events_.pop();
        time_ = event.time;
        // All ledgers are brought up to the new time before the event runs, as it may read the
        // clocks of other nodes as well.
        for (auto& node : nodes_) node.ledger->follow();
        step(event);
        ++figures.steps;
        if (event.kind == Event::CRASH) ++figures.crashes;
    }
    // Throws when the chain has not recovered, so the lines after it run for schedules that
    // passed.
    checkLiveness(figures);
    figures.refusedCommits += refusedCommits_;
    ++figures.schedules;
}

void Simulation::step(const Event& event) {
    if (event.kind == Event::SLOT) {
        // The current slot is entered before the bound is checked, so a commit later in this slot
        // counts the slot itself.
        if (!nodes_[static_cast<std::size_t>(ownerOf(slotOf(time_)))].byzantine) honestSlots_.push_back(slotOf(time_));
        checkBound(slotOf(time_));
        return;
    }
    if (event.kind == Event::GOOD) {
        // Taken before the restarts. From here on only a commit above this height proves that the
        // chain moves again.
        heightAtGood_ = honestHeight();
        note("bad period over at #" + std::to_string(heightAtGood_));
        for (auto& node : nodes_) {
            // Calls off kills that were announced but not yet carried out, so that no node goes
            // down in the good period.
            node.dyingSends = -1;
            if (!node.byzantine && !node.up) {
                note(name(node.index) + " restarts");
                startNode(node);
                // Set directly instead of through checkLastBlock, which returns early if the node
                // was killed in the middle of a catch-up and its status is still PROCESSING. No
                // CATCH_UP would then be queued for it.
                node.sync->status = SyncStatus::PROCESSING;
                startCatchUp(node.index);
            }
        }
        return;
    }
    Node& node = nodes_[static_cast<std::size_t>(event.node)];
    switch (event.kind) {
        case Event::TICK: {
            // At a tick the node's clock stands at a slot boundary; adding half a period before
            // dividing rounds to the nearest slot, so being a little off the boundary cannot give
            // the slot before.
            const int64_t slot = slotOf(time_ + node.ledger->skew + kPeriod / 2);
            if (node.up) {
                if (node.byzantine) {
                    byzantineTick(node, slot);
                } else {
                    tick(node, slot);
                }
            }
            // Queued whether the node is up or down, so a restarted node finds its ticks still
            // running.
            schedule({(slot + 1) * kPeriod - node.ledger->skew, 0, Event::TICK, node.index});
            break;
        }
        case Event::DELIVER:
            deliver(node, event);
            break;
        case Event::CRASH:
            // Crashes are confined to the bad period, and a node that is already down is left
            // alone.
            if (!node.up || !bad()) break;
            // Half of the kills strike in the middle of the work: the node dies at the end of its
            // next tick or accepted delivery, with at most 0 to 2 messages let out. This covers
            // states such as a vote that is recorded but was not sent.
            if (chance(0.5)) {
                node.dyingSends = static_cast<int>(uniform(0, 2));
                note(name(node.index) + " to be killed after " + std::to_string(node.dyingSends) + " sends");
            } else {
                crash(node);
            }
            break;
        case Event::RESTART:
            // The GOOD event may have restarted the node already.
            if (node.up) break;
            note(name(node.index) + " restarts");
            startNode(node);
            node.sync->status = SyncStatus::PROCESSING;
            startCatchUp(node.index);
            break;
        case Event::CATCH_UP:
            catchUp(node);
            break;
        case Event::GOOD:
        case Event::SLOT:
            break;
    }
}

// A node proposes if it is synchronised and owns the slot. Its own proposal goes into its handler
// by the same call that takes in other nodes' blocks.
void Simulation::tick(Node& node, int64_t slot) {
    // The production scheduler's pass at the slot boundary.
    try {
        if (node.sync->status != SyncStatus::SYNCHRONIZED) {
            node.sync->checkLastBlock(std::nullopt);
        } else if (ownerOf(slot) == node.index) {
            const auto block = node.ledger->createMainBlock();
            note(name(node.index) + " proposes #" + std::to_string(block->getHeight()) + " " + block->getHash() +
                 " in slot " + std::to_string(slot));
            node.handler->addBlock(std::make_shared<PendingBlockMessage>(MessageUtil::ofPendingBlock(*block)));
        }
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        // An exception from the engine is not a failure in itself; the invariants decide that. It
        // shows up in the trace.
        note(name(node.index) + " pass failed: " + e.what());
    }
    // Carries out an announced kill now that the pass is over and the sends beyond the limit have
    // been swallowed.
    if (node.dyingSends >= 0) crash(node);
}

void Simulation::deliver(Node& node, const Event& event) {
    // Messages for a node that is down are lost and not kept for its restart.
    if (!node.up) return;
    // Compares the receiver's clock with the sender's, so skew enters the age. From a sender at
    // -250 to a receiver at +250, a message 9600 ms under way appears 10100 ms old and is dropped.
    if (node.ledger->now() - event.sentAt > kExpiry) return;  // the decoder drops it
    if (node.byzantine) {
        byzantineHear(node, event.message);
        return;
    }
    note(name(node.index) + " gets " + describe(*event.message) + " from " + name(event.from));
    try {
        if (const auto block = std::dynamic_pointer_cast<const PendingBlockMessage>(event.message)) {
            node.handler->addBlock(block);
        } else if (const auto vote = std::dynamic_pointer_cast<const BlockApprovalMessage>(event.message)) {
            node.handler->handleApproveMessage(*vote);
        } else if (const auto cert = std::dynamic_pointer_cast<const QuorumCertificateMessage>(event.message)) {
            node.handler->handleCertificate(*cert);
        }
    } catch (const Failure&) {
        throw;
    } catch (const SynchronizationException&) {
        // refused while the tip check runs
    } catch (const std::exception& e) {
        note(name(node.index) + " error: " + e.what());
    }
    if (node.dyingSends >= 0) crash(node);
}

// Called by the ledger when the engine commits a block, this checks agreement and the quorum. A
// Failure thrown here travels up through the engine's call.
void Simulation::engineCommitted(int node, const MainBlock& block) {
    note(name(node) + " commits #" + std::to_string(block.getHeight()) + " " + block.getHash());
    // The first holder fixes the hash for this height, and it may have got the block by catching
    // up. Every later commit at the height must match.
    const auto [it, fresh] = heldAt_.try_emplace(block.getHeight(), block.getHash(), node);
    if (!fresh && it->second.first != block.getHash()) {
        throw Failure("fork at #" + std::to_string(block.getHeight()) + ": " + name(it->second.second) + " holds " +
                      it->second.first + ", " + name(node) + " commits " + block.getHash());
    }
    const int32_t q = quorum();
    // The quorum has to come from a single slot. Since votes are recorded when sent, this holds
    // even if the committing node received them inside a certificate.
    const bool certified = std::ranges::any_of(commits_, [&](const auto& entry) {
        return entry.first.first == block.getHash() && static_cast<int32_t>(entry.second.size()) >= q;
    });
    if (!certified) throw Failure(name(node) + " committed " + block.getHash() + " without a COMMIT quorum");
    // Only the first commit above the height reached in the bad period counts as recovery. A
    // lagging node that commits an older height does not.
    if (!bad() && block.getHeight() > heightAtGood_ && !recoveredAt_) {
        recoveredAt_ = time_;
        // A commit in slot 9 moves the end to the start of slot 11, so slot 10 is still played in
        // full. The min keeps the end from moving past the liveness cap.
        endAt_ = std::min(endAt_, (slotOf(time_) + 2) * kPeriod);  // a slot more for the safety checks
    }
}

// The node counts as out of step until the CATCH_UP event has run, 200 to 1500 ms later, which
// stands for the time the others need to answer.
void Simulation::startCatchUp(int node) {
    nodes_[static_cast<std::size_t>(node)].inStepSince = std::numeric_limits<int64_t>::max() / 2;
    schedule({time_ + uniform(200, 1'500), 0, Event::CATCH_UP, node});
}

// Includes nodes that are down, whose chains come back with them.
int64_t Simulation::honestHeight() const {
    int64_t height = 0;
    for (const auto& node : nodes_) {
        if (!node.byzantine) height = std::max(height, node.ledger->tipHeight());
    }
    return height;
}

// The tip check: the node asks the others for their tips and takes the best chain one of them serves, without
// certificates (the catch-up trust); here only honest nodes serve.
void Simulation::catchUp(Node& node) {
    // The node may have been killed since the catch-up was scheduled; its restart schedules
    // another one.
    if (!node.up || node.byzantine) return;
    std::vector<int> best;
    int64_t height = -1;
    for (const auto& other : nodes_) {
        if (other.byzantine || !other.up) continue;
        const int64_t h = other.ledger->tipHeight();
        // A higher tip discards the candidates found so far, so the list ends up with every node
        // at the greatest height. The node itself is among those looked at; if it is already at
        // that height, takeChain returns without doing anything.
        if (h > height) best.clear();
        if (h >= height) {
            height = h;
            best.push_back(other.index);
        }
    }
    if (!best.empty()) {
        const int from = best[static_cast<std::size_t>(uniform(0, static_cast<int64_t>(best.size()) - 1))];
        takeChain(node, *nodes_[static_cast<std::size_t>(from)].ledger);
    }
    node.sync->status = SyncStatus::SYNCHRONIZED;
    node.inStepSince = time_;
}

// Stores the blocks the source holds above the node's tip, when the tip is on the source's chain.
void Simulation::takeChain(Node& node, const NodeLedger& source) {
    NodeLedger& mine = *node.ledger;
    const int64_t own = mine.tipHeight();
    if (source.tipHeight() <= own) return;
    // Each block names its parent's hash, so equal hashes at the node's own tip mean equal chains
    // below it. A byzantine node on another branch just stays where it is, while for an honest one
    // this is a broken invariant.
    if (source.hashAt(own) != mine.hashAt(own)) {
        if (node.byzantine) return;
        throw Failure(name(node.index) + "'s tip #" + std::to_string(own) + " " + mine.hashAt(own) +
                      " is not on the chain it catches up from: it would latch as corrupt");
    }
    note(name(node.index) + " catches up to #" + std::to_string(source.tipHeight()));
    for (const auto& block : source.blocksAbove(own)) {
        try {
            mine.store(block);
        } catch (const std::exception& e) {
            throw Failure(name(node.index) + " refuses caught-up block #" + std::to_string(block->getHeight()) + " " +
                          block->getHash() + ": " + e.what());
        }
        // Makes the block count for the fork check: a later engine commit of another hash at this
        // height fails. An entry that exists already is kept.
        if (!node.byzantine) heldAt_.try_emplace(block->getHeight(), block->getHash(), node.index);
    }
}

// The liveness bound, checked as slot `slot` starts (so slot - 1 has just ended), while nothing has committed since
// the bad period: for every slot s1 after it, let V be the honest producers in step (up, synchronised, holding the
// committed tip) from the start of s1 until now. When V holds a quorum and the owner of s1, the chain must have
// committed by the end of s2, the next slot after s1 that a member of V owns.
void Simulation::checkBound(int64_t slot) {
    if (recoveredAt_) return;
    const int64_t ended = slot - 1;
    // The first slot must lie before the one that just ended, as the bound needs a second slot
    // after it.
    for (int64_t first = goodFrom_ / kPeriod; first < ended; ++first) {
        std::set<int> v;
        for (const auto& node : nodes_) {
            if (!node.byzantine && node.up && node.sync->status == SyncStatus::SYNCHRONIZED &&
                node.ledger->tipHeight() == heightAtGood_ && node.inStepSince <= first * kPeriod) {
                v.insert(node.index);
            }
        }
        if (static_cast<int32_t>(v.size()) < quorum() || !v.contains(ownerOf(first))) continue;
        // Ends within one round of owners, because V contains at least the owner of the first
        // slot. Example with 4 nodes and V = {0, 1, 3}: slot 9 belongs to 1, slot 10 to 2, which
        // is not in V, and slot 11 to 3, so the second slot is 11.
        int64_t second = first + 1;
        while (!v.contains(ownerOf(second))) ++second;
        // Each first slot is judged exactly when its second one has ended, in the example as slot
        // 12 starts. Before that the commit is not yet due.
        if (second != ended) continue;
        std::string names;
        for (const int i : v) names += (names.empty() ? "" : ", ") + name(i);
        throw Failure("no commit above #" + std::to_string(heightAtGood_) + " by the end of slot " +
                      std::to_string(second) + ", though " + names + " have been in step since slot " +
                      std::to_string(first) + " began (the bad period ended with slot " +
                      std::to_string(goodFrom_ / kPeriod - 1) + ")");
    }
}

void Simulation::checkLiveness(Figures& figures) {
    const int64_t goodSlot = goodFrom_ / kPeriod;
    // The SLOT events stop one short of endAt_, so the last slot is judged here. After a recovery
    // the call returns at once.
    checkBound(endAt_ / kPeriod);
    if (!recoveredAt_ || *recoveredAt_ >= endAt_) {
        throw Failure("no commit above #" + std::to_string(heightAtGood_) + " within " + std::to_string(kLivenessCap) +
                      " slots after the bad period (it ended with slot " + std::to_string(goodSlot - 1) + ")");
    }
    const int64_t slot = *recoveredAt_ / kPeriod;
    // The first good slot counts as 1: if the good period starts with slot 6 and the commit comes
    // in slot 7, the figure is 2.
    figures.recoverSlots.push_back(slot - goodSlot + 1);
    figures.recoverHonestSlots.push_back(std::ranges::count_if(honestSlots_, [&](int64_t s) { return s <= slot; }));
    // Not a failure, only a seed worth looking at; the hard bound is the one in checkBound.
    if (figures.recoverHonestSlots.back() > 2) figures.pastSecondHonestSlot.push_back(seed_);
}

// ---- Byzantine producers: they sign anything with their own keys, equivocate, withhold and replay.

std::shared_ptr<const BlockApprovalMessage> Simulation::byzantineVote(Node& node, int32_t stage,
                                                                      const std::string& hash, int64_t slot) {
    auto vote = std::make_shared<BlockApprovalMessage>(stage, hash, keys_[static_cast<std::size_t>(node.index)], slot);
    vote->setSignature(signatures_.sign(HashUtils::sha256(vote->getBytes()), node.index, vote->getPublicKey()));
    // The vote counts toward commit quorums, but signing two hashes is allowed here, hence false.
    // It is recorded at signing, before it is known whether any node will receive it.
    recordVote(*vote, false);
    node.seenVotes[{stage, hash, slot}][vote->getPublicKey()] = *vote->getSignature();
    return vote;
}

// Leaves out each receiver with probability 0.4, so honest nodes see different subsets of what a
// byzantine node sends. The message still goes through send and its faults.
void Simulation::sendToSome(int from, const std::shared_ptr<const Message>& message, int64_t extraDelay) {
    note(name(from) + " sends some " + describe(*message) + (extraDelay > 0 ? " late" : ""));
    for (int to = 0; to < n(); ++to) {
        if (to != from && chance(0.6)) send(from, to, message, extraDelay);
    }
}

void Simulation::byzantineTick(Node& node, int64_t slot) {
    if (ownerOf(slot) != node.index) return;
    // 0 withholds the proposal, 1 is a single block and 2 is an equivocation within the same slot.
    const int copies = static_cast<int>(uniform(0, 2));
    if (options_.ledger == LedgerKind::SQLITE) {
        // Real blocks of its own ledger, signed with its key, on the chain of an honest node it follows first.
        const Node& source = nodes_[static_cast<std::size_t>(uniform(0, n() - 1))];
        if (!source.byzantine && source.up) takeChain(node, *source.ledger);
        const int64_t skew = node.ledger->skew;
        for (int c = 0; c < copies; ++c) {
            // Moves the clock to up to a second ahead of the true time, so that the copies get
            // different timestamps. The ledger must follow the changed clock before it builds the
            // block.
            node.ledger->skew = uniform(0, 1'000);
            node.ledger->follow();
            auto block =
                std::make_shared<PendingBlockMessage>(MessageUtil::ofPendingBlock(*node.ledger->createMainBlock()));
            node.seenBlocks[block->getHash()] = block;
            sendToSome(node.index, block, 0);
        }
        // Restored because step computes the node's next tick from the skew right after this call.
        node.ledger->skew = skew;
        node.ledger->follow();
        return;
    }
    // Equivocating proposals on the tips of honest nodes.
    for (int c = 0; c < copies; ++c) {
        // The cast holds because the SQLite case has returned above. The pick covers all nodes; a
        // byzantine node's double stays at genesis, so a proposal based on one goes to the bottom
        // of the chain.
        const auto& base =
            *static_cast<const SimLedger&>(*nodes_[static_cast<std::size_t>(uniform(0, n() - 1))].ledger).chain.back();
        const std::string salt = "x" + std::to_string(uniform(0, 1'000'000));
        const int64_t timestamp = time_ + uniform(0, 1'000);
        const std::string key = keys_[static_cast<std::size_t>(node.index)];
        auto block = std::make_shared<PendingBlockMessage>();
        block->setHeight(base.getHeight() + 1);
        block->setPreviousHash(base.getHash());
        block->setTimestamp(timestamp);
        // The hash below covers the salt, so the block passes the ledger's authenticity check
        // although its hash differs from that of its twin.
        block->setTransactionMerkleHash(salt);
        block->setHash(blockHash(base.getHeight() + 1, base.getHash(), timestamp, key, salt));
        block->setSignature("sig");
        block->setPublicKey(key);
        node.seenBlocks[block->getHash()] = block;
        sendToSome(node.index, block, 0);
    }
}

// After the bad period, now and then a vote is held back to the last moments of its slot's window, so that a
// quorum completes where only some nodes see it and its certificate reaches the others in the intermission. Drawn
// from a generator of its own, so that the bad periods of the seeds stay as they were.
int64_t Simulation::lastMoment(int64_t slot) {
    // Returns the extra delay, 0 meaning send now. In the bad period the test ends before the
    // generator is touched.
    if (bad() || std::uniform_real_distribution<double>(0, 1)(lateRng_) >= 0.3) return 0;
    const int64_t at =
        slot * kPeriod + std::uniform_int_distribution<int64_t>(kDuration - 1'500, kDuration - 100)(lateRng_);
    // If the chosen moment has already passed, as for a vote of an earlier slot, the vote goes out
    // at once.
    return std::max<int64_t>(0, at - time_);
}

void Simulation::byzantineHear(Node& node, const std::shared_ptr<const Message>& message) {
    const int64_t slot = slotOf(time_);
    if (const auto block = std::dynamic_pointer_cast<const PendingBlockMessage>(message)) {
        node.seenBlocks[block->getHash()] = block;
        // Votes for both stages on the mere sight of a proposal, without waiting for a PREPARE
        // quorum. One vote in five names the previous slot instead.
        for (const int32_t stage : {kPrepare, kCommit}) {
            if (chance(stage == kPrepare ? 0.6 : 0.4)) {
                sendToSome(node.index, byzantineVote(node, stage, block->getHash(), chance(0.2) ? slot - 1 : slot),
                           lastMoment(slot));
            }
        }
        // Replays the proposal half a period to two periods later, usually when another owner's
        // slot has begun.
        if (chance(0.2)) sendToSome(node.index, block, uniform(kPeriod / 2, 2 * kPeriod));
    } else if (const auto vote = std::dynamic_pointer_cast<const BlockApprovalMessage>(message)) {
        auto& signers = node.seenVotes[{vote->getStageId(), vote->getHash(), vote->getSlot()}];
        if (!vote->getSignature()) return;
        signers[vote->getPublicKey()] = *vote->getSignature();
        const std::string own = keys_[static_cast<std::size_t>(node.index)];
        // Joins votes it has seen, for whatever hash they name. byzantineVote stores its signature
        // in the same map entry, so signers below already includes it.
        if (!signers.contains(own) && chance(0.3)) {
            sendToSome(node.index, byzantineVote(node, vote->getStageId(), vote->getHash(), vote->getSlot()),
                       lastMoment(vote->getSlot()));
        }
        if (static_cast<int32_t>(signers.size()) == quorum()) {
            // Its own certificate, held back and sent late.
            std::vector<SignedVote> votes;
            for (const auto& [key, signature] : signers) votes.emplace_back(key, signature);
            auto cert = std::make_shared<QuorumCertificateMessage>(QuorumCertificateMessage::of(
                QuorumCertificate(vote->getStageId(), vote->getHash(), vote->getSlot(), std::move(votes))));
            sendToSome(node.index, cert, uniform(0, 2 * kPeriod));
        }
    } else if (std::dynamic_pointer_cast<const QuorumCertificateMessage>(message)) {
        if (chance(0.5)) sendToSome(node.index, message, uniform(0, 2 * kPeriod));
    }
}

std::string Simulation::describe(const Message& message) const {
    // Translates a public key into the node's short name, or "?" for a key outside the schedule.
    const auto who = [&](const std::string& key) {
        const auto it = std::ranges::find(keys_, key);
        return it == keys_.end() ? std::string("?") : name(static_cast<int>(it - keys_.begin()));
    };
    if (const auto* block = dynamic_cast<const PendingBlockMessage*>(&message)) {
        return "block #" + std::to_string(block->getHeight()) + " " + block->getHash() + " of " +
               who(block->getPublicKey()) + " (slot " +
               std::to_string(slotOf(block->getTimestamp() - nodes_.front().ledger->epochStart())) + ")";
    }
    if (const auto* vote = dynamic_cast<const BlockApprovalMessage*>(&message)) {
        return std::string(vote->getStageId() == kPrepare ? "PREPARE " : "COMMIT ") + vote->getHash() + "@" +
               std::to_string(vote->getSlot()) + " by " + who(vote->getPublicKey());
    }
    if (const auto* cert = dynamic_cast<const QuorumCertificateMessage*>(&message)) {
        return std::string(cert->getStageId() == kPrepare ? "PREPARE" : "COMMIT") + " certificate " + cert->getHash() +
               "@" + std::to_string(cert->getSlot()) + " x" + std::to_string(cert->getPublicKeys().size());
    }
    return "message";
}

// The handler's log lines go into the trace of the schedule being traced, and nowhere otherwise.
class TraceSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Shared by the whole process, since the logger is installed once while simulations come and
    // go. runOne points it at the current schedule.
    static std::function<void(const std::string&)>& target() {
        static std::function<void(const std::string&)> out;
        return out;
    }

protected:
    // The payload is a view without a terminating zero, so its length has to be passed along. An
    // empty target means that no schedule is being traced.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (target()) target()(std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

// Processor time of the process, not wall time, so a busy machine does not cut down the number of
// schedules.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Runs one schedule from start to end. The failure text stays empty on success, which is how the
// callers tell the two apart; the trace is returned by value because the simulation ends with this
// function.
std::vector<std::string> runOne(const Options& options, uint64_t seed, SignatureBook& signatures, bool trace,
                                Figures& figures, std::string& failure) {
    Simulation sim(options, seed, signatures, trace);
    TraceSink::target() =
        trace ? std::function<void(const std::string&)>([&sim](const std::string& line) { sim.note("  log: " + line); })
              : std::function<void(const std::string&)>();
    Loggers::get("PendingBlockHandler")->set_level(trace ? spdlog::level::info : spdlog::level::off);
    try {
        sim.run(figures);
    } catch (const Failure& e) {
        failure = e.what();
    }
    // The sink holds a reference to sim, which is destroyed on return, so it must be detached
    // before that.
    TraceSink::target() = nullptr;
    return sim.trace();
}

int usage(const char* program, FILE* out) {
    std::fprintf(
        out,
        "usage: %s [--nodes N] [--ledger double|sqlite] [--seed S | --first-seed S] [--schedules K]\n"
        "          [--cpu-seconds T] [--trace] [--real-signatures] [--honest]\n"
        "\n"
        "Runs n consensus engines under seeded random schedules of faults and checks safety and liveness.\n"
        "  --nodes N            the producers (default 4)\n"
        "  --ledger double      each node's chain in the fast ledger double (the default)\n"
        "  --ledger sqlite      each node's chain in a SQLite ledger of its own: the node's storage, block\n"
        "                       building, checks and import, in a temporary database removed at the end\n"
        "  --seed S             one schedule; --trace prints its every step\n"
        "  --first-seed S       the first seed of a run of schedules (default 1)\n"
        "  --schedules K        that many schedules, else as many as --cpu-seconds allows (default 10)\n"
        "  --real-signatures    real vote signatures (verdicts cached); cheap stand-ins otherwise\n"
        "  --honest             no byzantine nodes\n"
        "VELMORA_SOAK=1 (make soak): a run of schedules goes on the SQLite ledgers unless --ledger is given, from a\n"
        "fresh first seed with real signatures, for twice the CPU budget (eight times on the double).\n",
        program);
    // The exit code for the caller to return: 0 when help was asked for, 2 for a wrong command
    // line.
    return out == stdout ? 0 : 2;
}

int main(int argc, char** argv) {
    Options options;
    options.program = argv[0];
    bool firstSeedGiven = false;
    bool ledgerGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the option's value, so the loop does not take it for another option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--nodes") {
            options.nodes = std::stoi(value());
        } else if (arg == "--seed") {
            options.seed = std::stoull(value());
        } else if (arg == "--first-seed") {
            options.firstSeed = std::stoull(value());
            firstSeedGiven = true;
        } else if (arg == "--schedules") {
            options.schedules = std::stoll(value());
        } else if (arg == "--cpu-seconds") {
            options.cpuSeconds = std::stod(value());
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--real-signatures") {
            options.realSignatures = true;
        } else if (arg == "--honest") {
            options.honest = true;
        } else if (arg == "--ledger") {
            const std::string kind = value();
            if (kind != "double" && kind != "sqlite") return usage(argv[0], stderr);
            options.ledger = kind == "sqlite" ? LedgerKind::SQLITE : LedgerKind::DOUBLE;
            ledgerGiven = true;
        } else if (arg == "--help") {
            return usage(argv[0], stdout);
        } else {
            return usage(argv[0], stderr);
        }
    }
    // With no nodes, ownerOf would divide by zero.
    if (options.nodes < 1) return usage(argv[0], stderr);
    // The long form of a run of schedules: more of them from a fresh first seed, with the real signatures, on
    // the real ledgers. A single seed replays as given.
    if (const char* soak = std::getenv("VELMORA_SOAK"); soak != nullptr && std::string(soak) == "1" && !options.seed) {
        if (!ledgerGiven) options.ledger = LedgerKind::SQLITE;
        // A schedule on the SQLite ledgers takes about fifteen times the CPU of one on the double.
        options.cpuSeconds *= options.ledger == LedgerKind::SQLITE ? 2 : 8;
        // Gives a first seed between 1,000,000 and 1,000,999,999 from the current time in seconds,
        // so runs started at different times cover different schedules. The seed of a failure is
        // printed, so it can still be replayed.
        if (!firstSeedGiven) options.firstSeed = 1'000'000 + static_cast<uint64_t>(std::time(nullptr)) % 1'000'000'000;
        options.realSignatures = true;
    }
    const std::array<const char*, 1> names{"PendingBlockHandler"};
    Loggers::install(std::make_shared<TraceSink>(), names);
    SignatureBook signatures(options.realSignatures);
    Figures figures;
    // Has to name every option that shapes a schedule; a new option that does so must be added
    // here as well, or the printed command would replay something else.
    const auto replay = [&](uint64_t seed) {
        return options.program + " --nodes " + std::to_string(options.nodes) +
               (options.ledger == LedgerKind::SQLITE ? " --ledger sqlite" : "") + " --seed " + std::to_string(seed) +
               (options.realSignatures ? " --real-signatures" : "") + (options.honest ? " --honest" : "") + " --trace";
    };
    const auto fail = [&](uint64_t seed, const std::string& failure) {
        std::printf("FAIL: %d nodes, seed %llu: %s\nreplay: %s\n", options.nodes, static_cast<unsigned long long>(seed),
                    failure.c_str(), replay(seed).c_str());
        // The second run gets its own figures, so the failed schedule does not enter the totals
        // twice.
        Figures again;
        std::string second;
        // The first run may have kept no trace, so the schedule is run once more with tracing on.
        // It takes the same course because tracing draws no random numbers.
        const auto trace = runOne(options, seed, signatures, true, again, second);
        // Without --trace the last 600 lines are printed: of 1500 lines, those from index 900 on.
        const std::size_t from = trace.size() > 600 && !options.trace ? trace.size() - 600 : 0;
        if (from > 0) std::printf("... (%zu earlier steps; the replay prints them all)\n", from);
        for (std::size_t i = from; i < trace.size(); ++i) std::printf("%s\n", trace[i].c_str());
        std::printf("FAIL: %s\n", second.c_str());
        return 1;
    };

    if (options.seed) {
        std::string failure;
        const auto trace = runOne(options, *options.seed, signatures, options.trace, figures, failure);
        if (!failure.empty()) return fail(*options.seed, failure);
        for (const auto& line : trace) std::printf("%s\n", line.c_str());
        // Reached only after checkLiveness has passed, so both recovery lists have an entry for
        // back().
        std::printf("ok: %d nodes, seed %llu, %lld steps, recovered in %lld slots (%lld of honest owners)\n",
                    options.nodes, static_cast<unsigned long long>(*options.seed),
                    static_cast<long long>(figures.steps), static_cast<long long>(figures.recoverSlots.back()),
                    static_cast<long long>(figures.recoverHonestSlots.back()));
        return 0;
    }
    const double start = cpuSeconds();
    for (uint64_t seed = options.firstSeed;; ++seed) {
        // The budget is tested between schedules, so a schedule under way is always finished and
        // the run can go a little over its time.
        if (options.schedules > 0 ? figures.schedules >= options.schedules
                                  : cpuSeconds() - start >= options.cpuSeconds) {
            break;
        }
        std::string failure;
        runOne(options, seed, signatures, false, figures, failure);
        if (!failure.empty()) return fail(seed, failure);
    }
    auto slots = figures.recoverSlots;
    std::ranges::sort(slots);
    auto honestSlots = figures.recoverHonestSlots;
    std::ranges::sort(honestSlots);
    // Names at most five of the slow schedules so that they can be replayed one by one; the
    // summary gives their full number.
    std::string late;
    for (std::size_t i = 0; i < figures.pastSecondHonestSlot.size() && i < 5; ++i) {
        late += (i == 0 ? " (seeds " : ", ") + std::to_string(figures.pastSecondHonestSlot[i]);
    }
    if (!late.empty()) late += figures.pastSecondHonestSlot.size() > 5 ? ", ...)" : ")";
    // The medians take the element at size / 2 of the sorted list, the upper of the two middle
    // ones for an even count. If the budget ran out before the first schedule, they print as -1.
    std::printf(
        "ok: %lld schedules of %d nodes on the %s (seeds %llu..%llu, %lld with byzantine nodes), %lld steps, %lld "
        "crashes, %lld commits the ledger refused, %.1f s CPU; slots to the first commit after the bad period: median "
        "%lld, worst %lld; in slots of honest owners: median %lld, worst %lld, %zu schedules past the second%s\n",
        static_cast<long long>(figures.schedules), options.nodes,
        options.ledger == LedgerKind::SQLITE ? "SQLite ledgers" : "ledger double",
        static_cast<unsigned long long>(options.firstSeed),
        static_cast<unsigned long long>(options.firstSeed + static_cast<uint64_t>(figures.schedules) - 1),
        static_cast<long long>(figures.withByzantine), static_cast<long long>(figures.steps),
        static_cast<long long>(figures.crashes), static_cast<long long>(figures.refusedCommits), cpuSeconds() - start,
        static_cast<long long>(slots.empty() ? -1 : slots[slots.size() / 2]),
        static_cast<long long>(slots.empty() ? -1 : slots.back()),
        static_cast<long long>(honestSlots.empty() ? -1 : honestSlots[honestSlots.size() / 2]),
        static_cast<long long>(honestSlots.empty() ? -1 : honestSlots.back()), figures.pastSecondHonestSlot.size(),
        late.c_str());
    return 0;
}

}  // namespace
}  // namespace velmora::sim

// Exit codes: 0 when all schedules passed, 1 for a failed schedule, 2 for a wrong command line or
// an unexpected exception, such as a number that cannot be parsed.
int main(int argc, char** argv) {
    try {
        return velmora::sim::main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-consensus-sim: %s\n", e.what());
        return 2;
    }
}
