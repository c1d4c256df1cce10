#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/entity/block/Block.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/Message.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::testing_consensus {

// The private key is 32 copies of the fill byte, so equal fills give equal keys and runs are
// repeatable.
struct Producer {
    explicit Producer(uint8_t fill) : key(Bytes(32, fill)), publicKey(ByteUtils::toHexString(key.getPublic())) {}
    BlockApprovalMessage vote(int32_t stage, const std::string& hash, int64_t slot) const {
        BlockApprovalMessage v(stage, hash, publicKey, slot);
        // The signature covers one SHA-256 of the vote's bytes, so the stage, hash, key and slot
        // must be in place before it is made.
        v.setSignature(SignatureUtils::sign(HashUtils::sha256(v.getBytes()), key.getPrivate()));
        return v;
    }
    // Has to stay above publicKey: members are initialised in declaration order, and publicKey is
    // computed from the key.
    ECKey key;
    std::string publicKey;
};

// A scripted ledger: the slot and intermission are set by the test, checks pass unless told otherwise.
class FakeLedger final : public ConsensusLedger {
public:
    int64_t clockSlot = 5;
    bool intermission = false;
    int64_t nextSlotIn = 1000;
    std::vector<std::string> promoters;
    std::string owner;
    std::string grid = "grid-1";
    BlockPtr tip;
    MainPtr lastMain;
    bool genesisRequired = false;
    // While this is empty, createMainBlock() throws, which is how a test makes block building
    // fail.
    std::function<MainPtr()> mainBlockFactory;
    // Called by add() before anything is recorded, so the hook still sees the old tip.
    std::function<void(const BlockPtr&)> onAdd;
    bool authentic = true, light = true, full = true;
    // Counts only the FULL checks, so a test can tell whether the costly level was run.
    int32_t fullRuns = 0;
    std::vector<BlockPtr> added;
    std::string publicKey;
    Bytes privateKey;
    // Makes timeToNextTimeSlot() and currentSlotOwner() throw; slotNumber() goes on answering.
    bool slotFails = false;

    int64_t now() const override { return 1'000'000; }
    // The timestamp is ignored: the slot moves only when a test sets clockSlot.
    int64_t slotNumber(int64_t) const override { return clockSlot; }
    bool isInIntermission(int64_t) const override { return intermission; }
    int64_t timeToNextTimeSlot() const override {
        if (slotFails) throw std::runtime_error("no epoch genesis");
        return nextSlotIn;
    }
    std::vector<std::string> promotersPublicKeys() const override { return promoters; }
    std::string currentSlotOwner() const override {
        if (slotFails) throw std::runtime_error("no epoch genesis");
        return owner;
    }
    std::string slotGridId() const override { return grid; }
    BlockPtr lastBlock() const override { return tip; }
    MainPtr lastMainBlock() const override { return lastMain; }
    bool isGenesisBlockRequired() const override { return genesisRequired; }
    // Needs a tip, from which everything is derived: on block #10 the genesis gets height 11, the
    // hash "genesis-11" and a timestamp one later than the tip's.
    GenesisPtr createGenesisBlock() override {
        return std::make_shared<GenesisBlock>(tip->getTimestamp() + 1, tip->getHeight() + 1, tip->getHash(),
                                              "genesis-" + std::to_string(tip->getHeight() + 1), "", "", 1, promoters,
                                              0);
    }
    MainPtr createMainBlock() override {
        if (!mainBlockFactory) throw std::runtime_error("no pending pool");
        return mainBlockFactory();
    }
    void add(const BlockPtr& block) override {
        if (onAdd) onAdd(block);
        added.push_back(block);
        tip = block;
        // A block of another type, such as a genesis, moves the tip but leaves the last main block
        // where it was.
        if (auto main = std::dynamic_pointer_cast<MainBlock>(block)) lastMain = main;
        // Adding any block settles the need for a genesis, so the next pass does not mint another.
        genesisRequired = false;
    }
    // The blocks are not looked at; the answer depends only on the level asked for and its flag.
    bool verify(const MainBlock&, const Block&, const MainBlock&, Checks checks) const override {
        switch (checks) {
            case Checks::AUTHENTICITY:
                return authentic;
            case Checks::LIGHT:
                return light;
            case Checks::FULL:
                // verify() is const in the port, hence the cast; it is well defined as long as the
                // fake itself is not declared const.
                ++const_cast<FakeLedger*>(this)->fullRuns;
                return full;
        }
        return false;
    }
    const std::string& ownPublicKey() const override { return publicKey; }
    const Bytes& ownPrivateKey() const override { return privateKey; }
};

class FakeSync final : public ConsensusSync {
public:
    SyncStatus status = SyncStatus::SYNCHRONIZED;
    const FakeLedger* ledger = nullptr;
    std::vector<std::optional<int64_t>> tipChecks;

    SyncStatus getStatus() const override { return status; }
    // True for the tip itself or a direct child of it: on tip #10, a block #11 that names the
    // tip's hash as its previous one. The ledger pointer and its tip must be set first.
    bool isInSync(const Block& block) const override {
        const auto& tip = *ledger->tip;
        return block.getHash() == tip.getHash() ||
               (block.getHeight() == tip.getHeight() + 1 && block.getPreviousHash() == tip.getHash());
    }
    void checkLastBlock(std::optional<int64_t> heightAhead) override { tipChecks.push_back(heightAhead); }
};

class FakeNetwork final : public NetworkApiService {
public:
    std::vector<std::shared_ptr<const Message>> sent;

    void broadcast(std::shared_ptr<const Message> message) override { sent.push_back(std::move(message)); }
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }

    // Picks the broadcasts of one message type, in the order they were sent; direct sends are not
    // recorded.
    template <class T>
    std::vector<std::shared_ptr<const T>> of() const {
        std::vector<std::shared_ptr<const T>> out;
        for (const auto& m : sent) {
            if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(t);
        }
        return out;
    }
};

class FakeReports final : public EquivocationSink {
public:
    struct Report {
        std::string offender;
        int64_t slot;
        int32_t stageId;
        std::string hashA, hashB;
    };
    std::vector<Report> reports;
    // The two signatures are left unnamed and dropped, so tests can compare hashes but not
    // signatures here.
    void report(std::string offender, int64_t slot, int32_t stageId, std::string hashA, std::string, std::string hashB,
                std::string) override {
        reports.push_back({std::move(offender), slot, stageId, std::move(hashA), std::move(hashB)});
    }
};

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run side by side out of each
        // other's folders.
        path_ = std::filesystem::temp_directory_path() /
                ("velmora-consensus-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder when it is destroyed, while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velmora::testing_consensus
