#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ledger/TestLedger.h"
#include "validation/block/BlockSamples.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::test {

// A migrated ledger on the fixture's dialect with its MainBlockValidator. One producer is registered with a
// wallet and is the epoch's only producer, the treasury holds coins, and blocks of transactions can be built
// by executing them the way block building does.
class BlockWorld : public LedgerWorld {
protected:
    void SetUp() override {
        LedgerWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        txManager = L().txManager.get();
        validator = L().mainBlockValidator.get();

        // The epoch view reads its producers from the last stored epoch genesis block.
        GenesisBlock epoch(1000, 1, std::string(64, '0'), "", "", "", 1, {producer.publicKeyHex}, 1);
        epoch.setHash(HashUtils::doubleSha256Hex(epoch.bytes()));
        L().genesisBlockRepo->save(epoch);
        store(promoter(producer.publicKeyHex, wallet.address, 1000), account(consensus.getGenesisAddress(), "1000000"),
              account(alice.address, "100"));
    }

    // The reward due at the height, signed by the producer.
    std::shared_ptr<RewardTx> reward(int64_t timestamp, int64_t height, const std::string& amount = "") {
        const Decimal due = amount.empty() ? consensus.scheduledReward(height) : Decimal::parse(amount);
        auto tx = std::make_shared<RewardTx>(timestamp, Decimal(), consensus.getGenesisAddress(), "", "", "", due,
                                             wallet.address);
        producer.sign(*tx, chain());
        return tx;
    }
    std::shared_ptr<TransferTx> transfer(const Signer& from, int64_t nonce, const std::string& amount,
                                         const std::string& to, int64_t timestamp, const std::string& fee = "0.01") {
        auto tx = std::make_shared<TransferTx>(timestamp, Decimal::parse(fee), from.address, "", "", "",
                                               Decimal::parse(amount), to);
        tx->setNonce(nonce);
        from.sign(*tx, chain());
        return tx;
    }

    // Executes the transactions with the reward as block building does and returns the signed block on
    // `previous`, with its receipts, changed states and three roots.
    std::shared_ptr<MainBlock> build(const MainBlock& previous, const MainBlock& lastMain,
                                     std::vector<std::shared_ptr<Transaction>> txs, int64_t timestamp,
                                     std::shared_ptr<RewardTx> rewardTx = nullptr) {
        if (!rewardTx) rewardTx = reward(timestamp, previous.getHeight() + 1);
        auto block = buildBlock(L(), previous, lastMain, txs, timestamp, rewardTx, wallet.address);
        signBlock(*block, producer);
        return block;
    }

    // The state root of the block's states chained to lastMain's.
    static std::string stateRoot(const MainBlock& block, const MainBlock& lastMain) {
        return test::stateRoot(block, lastMain);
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

    Signer producer{11};
    Signer wallet{12};
    Signer alice{13};
    Signer bob{14};

    VelmoraTxManager* txManager = nullptr;
    MainBlockValidator* validator = nullptr;
};

}  // namespace velmora::test
