#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/state/StateWorld.h"
#include "support/ledger/TxStack.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/component/core/NodeConfig.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/model/message/Message.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::test {

// Records what would go to the peers, and whether the admission was durable when it went.
class RecordingNetwork : public NetworkApiService {
public:
    void broadcast(std::shared_ptr<const Message> message) override {
        const int64_t visible = probe ? probe() : -1;
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        visibleAtBroadcast_.push_back(visible);
        inTransactionAtBroadcast_.push_back(Database::hasTransaction());
    }
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::vector<int64_t> visible() const {
        std::lock_guard lock(mutex_);
        return visibleAtBroadcast_;
    }
    std::vector<bool> inTransaction() const {
        std::lock_guard lock(mutex_);
        return inTransactionAtBroadcast_;
    }
    std::function<int64_t()> probe;  // read at each broadcast

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const Message>> messages_;
    std::vector<int64_t> visibleAtBroadcast_;
    std::vector<bool> inTransactionAtBroadcast_;
};

// Signs a pending record the way a wallet does.
inline void signPending(const Signer& signer, UnconfirmedTransaction& tx) {
    tx.setPublicKey(signer.publicKeyHex);
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes()));
    tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), signer.privateKey));
}

// The whole transaction subsystem over a migrated, empty ledger on the fixture's dialect.
class TxWorld : public StateWorld {
protected:
    void SetUp() override {
        StateWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startNodeKey();
        guard = std::make_unique<NodeSyncAspect>(syncStatus);
        stack = std::make_unique<TxStack>(
            TxStackInputs{db(), consensus, pool, *manager, *promoters, *tokens, *balances, crypto.service, network,
                          *guard, [this]() -> const EpochProducers& { return producers; }},
            nodeKey.get());
        txRepo = &stack->txRepo;
        transferRepo = &stack->transferRepo;
        rewardRepo = &stack->rewardRepo;
        uRepo = &stack->uTxRepo;
        mainRepo = &stack->mainBlockRepo;
        rewardService = stack->rewardService.get();
        txManager = stack->txManager.get();
        network.probe = [this] { return uRepo->count(); };
    }
    void TearDown() override {
        stack.reset();
        if (!keyDir.empty()) std::filesystem::remove_all(keyDir);
        StateWorld::TearDown();
    }

    // A node key loaded from a configuration file holding nodeSigner's secret.
    void startNodeKey() {
        keyDir = std::filesystem::temp_directory_path() / ("velmora-txworld-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(keyDir);
        NodeConfig config;
        config.setSecret(ByteUtils::toHexString(nodeSigner.privateKey));
        std::ofstream(keyDir / "config.json", std::ios::binary | std::ios::trunc) << config.toJson();
        configurator = std::make_unique<NodeConfigurator>(keyDir / "config.json", 9199);
        configurator->init();
        nodeKey = std::make_unique<NodeKeyHolder>(*configurator, crypto.service);
        nodeKey->init();
    }

    // A stored main block at the height.
    std::shared_ptr<MainBlock> storedBlock(int64_t height, int64_t timestamp = 0) {
        auto b = std::make_shared<MainBlock>(timestamp ? timestamp : 1000 + height, height, "p",
                                             "block" + std::to_string(height), "s", "pk", "tr", "sr", "rr");
        mainRepo->save(*b);
        return b;
    }

    const std::string& treasury() const { return consensus.getGenesisAddress(); }

    Crypto crypto;
    Signer nodeSigner{90};
    FixedProducers producers;
    RecordingNetwork network;
    FixedSyncStatus syncStatus;
    std::filesystem::path keyDir;
    std::unique_ptr<NodeConfigurator> configurator;
    std::unique_ptr<NodeKeyHolder> nodeKey;
    std::unique_ptr<NodeSyncAspect> guard;

    std::unique_ptr<TxStack> stack;
    // The parts the tests reach for, inside the stack.
    TransactionRepo* txRepo = nullptr;
    TransferTransactionRepo* transferRepo = nullptr;
    RewardTransactionRepo* rewardRepo = nullptr;
    UTransactionRepo* uRepo = nullptr;
    MainBlockRepo* mainRepo = nullptr;
    RewardTxService* rewardService = nullptr;
    VelmoraTxManager* txManager = nullptr;
};

// The lines of a receipt as "from>to amount data" texts.
inline std::vector<std::string> lines(const Receipt& receipt) {
    std::vector<std::string> out;
    for (const auto& r : receipt.getResults()) {
        std::string line = r.getFrom() + ">" + r.getTo() + " " + r.getAmount().stripTrailingZeros().toPlainString();
        if (r.getData()) line += " " + *r.getData();
        out.push_back(line);
    }
    return out;
}

}  // namespace velmora::test
