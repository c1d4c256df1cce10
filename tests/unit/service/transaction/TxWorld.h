#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/state/StateWorld.h"
#include "support/ledger/TestLedger.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/model/message/Message.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/RewardTransactionRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/TransferTransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/service/transaction/confirmed/RewardTxService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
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

// Signs a pending record the way a wallet does, for the chain.
inline void signPending(const Signer& signer, const ChainSpec& chainSpec, UnconfirmedTransaction& tx) {
    tx.setPublicKey(signer.publicKeyHex);
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chainSpec)));
    tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), signer.privateKey));
}

// The whole transaction subsystem of a ledger with a node key (nodeSigner's) over a migrated, empty database on
// the fixture's dialect; what it would send goes to `network`.
class TxWorld : public StateWorld {
protected:
    void SetUp() override {
        nodeSecretHex = ByteUtils::toHexString(nodeSigner.privateKey);
        peers = &network;
        StateWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        syncStatus = &testLedger->syncStatus;
        txRepo = ledger->transactionRepo.get();
        transferRepo = ledger->transferTransactionRepo.get();
        rewardRepo = ledger->rewardTransactionRepo.get();
        uRepo = ledger->uTransactionRepo.get();
        mainRepo = ledger->mainBlockRepo.get();
        rewardService = ledger->rewardTxService.get();
        txManager = ledger->txManager.get();
        network.probe = [this] { return uRepo->count(); };
    }

    // Executes the transactions as block building does, under the write lock.
    std::vector<VelmoraTxManager::ReceiptPtr> process(const std::vector<VelmoraTxManager::TxPtr>& txs,
                                                      const std::string& producerWallet, int64_t height) {
        WriteGuard write(*ledger->chainLock);
        return txManager->processTransactions(txs, producerWallet, height);
    }

    // A stored main block at the height.
    std::shared_ptr<MainBlock> storedBlock(int64_t height, int64_t timestamp = 0) {
        auto b = std::make_shared<MainBlock>(timestamp ? timestamp : 1000 + height, height, "p",
                                             "block" + std::to_string(height), "s", "pk", "tr", "sr", "rr");
        mainRepo->save(*b);
        return b;
    }

    const std::string& treasury() const { return consensus.getGenesisAddress(); }

    Signer nodeSigner{90};
    RecordingNetwork network;

    // The parts the tests reach for, inside the ledger.
    FixedSyncStatus* syncStatus = nullptr;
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
