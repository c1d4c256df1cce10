#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/state/StateWorld.h"
#include "support/ledger/TxStack.h"
#include "validation/block/BlockSamples.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::test {

// A migrated ledger on the fixture's dialect with the whole execution stack and a MainBlockValidator over it.
// One producer is registered with a wallet, the treasury holds coins, and blocks of transactions can be built
// by executing them the way block building does.
class BlockWorld : public StateWorld {
protected:
    void SetUp() override {
        StateWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        configurator = std::make_unique<NodeConfigurator>(std::filesystem::temp_directory_path() / "unused.json", 0);
        keyHolder = std::make_unique<NodeKeyHolder>(*configurator, crypto.service);
        stack = std::make_unique<TxStack>(
            TxStackInputs{db(), consensus, pool, *manager, *promoters, *tokens, *balances, crypto.service, peers,
                          guard, [this]() -> const EpochProducers& { return producers; }},
            keyHolder.get());
        txManager = stack->txManager.get();
        validator = stack->makeValidator();

        producers.keys = {producer.publicKeyHex};
        store(promoter(producer.publicKeyHex, wallet.address, 1000), account(consensus.getGenesisAddress(), "1000000"),
              account(alice.address, "100"));
    }

    // The reward due at the height, signed by the producer.
    std::shared_ptr<RewardTx> reward(int64_t timestamp, int64_t height, const std::string& amount = "") {
        const Decimal due = amount.empty() ? consensus.scheduledReward(height) : Decimal::parse(amount);
        auto tx = std::make_shared<RewardTx>(timestamp, Decimal(), consensus.getGenesisAddress(), "", "", "", due,
                                             wallet.address);
        producer.sign(*tx);
        return tx;
    }
    std::shared_ptr<TransferTx> transfer(const Signer& from, int64_t nonce, const std::string& amount,
                                         const std::string& to, int64_t timestamp, const std::string& fee = "0.01") {
        auto tx = std::make_shared<TransferTx>(timestamp, Decimal::parse(fee), from.address, "", "", "",
                                               Decimal::parse(amount), to);
        tx->setNonce(nonce);
        from.sign(*tx);
        return tx;
    }

    // Executes the transactions with the reward as block building does and returns the signed block on
    // `previous`, with its receipts, changed states and three roots.
    std::shared_ptr<MainBlock> build(const MainBlock& previous, const MainBlock& lastMain,
                                     std::vector<std::shared_ptr<Transaction>> txs, int64_t timestamp,
                                     std::shared_ptr<RewardTx> rewardTx = nullptr) {
        if (!rewardTx) rewardTx = reward(timestamp, previous.getHeight() + 1);
        auto block = stack->buildBlock(previous, lastMain, txs, timestamp, rewardTx, wallet.address);
        signBlock(*block, producer);
        return block;
    }

    // The state root of the block's states chained to lastMain's.
    static std::string stateRoot(const MainBlock& block, const MainBlock& lastMain) {
        return TxStack::stateRoot(block, lastMain);
    }

    // The message of the pipeline's first refusal, "accepted" when it passes.
    std::string outcome(const std::vector<BlockCheckFunction>& checks, const MainBlock& block, const Block& last,
                        const MainBlock& lastMain, bool isNew) {
        try {
            validator->validate(block, last, lastMain, isNew, BlockValidationPipeline(checks));
        } catch (const ValidationException& e) {
            return e.what();
        }
        return "accepted";
    }

    Crypto crypto;
    Signer producer{11};
    Signer wallet{12};
    Signer alice{13};
    Signer bob{14};
    QuietNetwork peers;
    FixedSyncStatus inSync;
    NodeSyncAspect guard{inSync};
    FixedProducers producers;

    std::unique_ptr<NodeConfigurator> configurator;
    std::unique_ptr<NodeKeyHolder> keyHolder;
    std::unique_ptr<TxStack> stack;
    VelmoraTxManager* txManager = nullptr;
    std::unique_ptr<MainBlockValidator> validator;
};

}  // namespace velmora::test
