// Builds a short chain offline for the system tests: in the working directory it writes config.json with the given
// node key and fills the node's database (the settings' velmora.datasource.url, the embedded file by default) with
// the genesis and blocks produced by that key as if it owned every slot. The ledger's clock is pinned: each block
// lies one slot after the one before it, starting one slot after the epoch-1 genesis block, and an epoch genesis
// block is minted whenever one is due.
//
// Options are settings overrides like the node's (give both the same --consensus.* and --velmora.genesis.* keys):
//   --builder.secret=HEX    the node key, which must be the only genesis anchor (required)
//   --builder.blocks=N      blocks to add after the genesis, epoch genesis blocks included (default 6)
//   --builder.skip-slots=N  slots left empty before the first block (default 0): the same genesis with other blocks
//   --builder.final-secret=HEX  the node key config.json holds once the chain is built (default: the builder's)
//   --builder.transfer-secret=HEX  a genesis-funded wallet key that pays the transfers of each main block
//   --builder.transfers=N   signed transfers admitted into the pool before each main block (default 0), each of
//                           0.5 at fee 0.01 to the builder's address, nonces counting from 0
// Prints "tip <height> <hash>" and exits 0, or prints "error <text>" and exits 1.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/ledger/TestLedger.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/network/PeerGateway.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TxTimestampRule.h"

namespace velmora {
namespace {

int build(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Settings settings = Settings::load(args, {});
    const auto secret = settings.getText("builder.secret");
    if (!secret || secret->empty()) throw std::invalid_argument("--builder.secret is required");
    const int64_t blocks = std::stoll(settings.getText("builder.blocks").value_or("6"));
    const int64_t skipSlots = std::stoll(settings.getText("builder.skip-slots").value_or("0"));
    const auto finalSecret = settings.getText("builder.final-secret");
    const int64_t transfers = std::stoll(settings.getText("builder.transfers").value_or("0"));
    const auto transferSecret = settings.getText("builder.transfer-secret");
    if (transfers > 0 && (!transferSecret || transferSecret->empty())) {
        throw std::invalid_argument("--builder.transfers needs --builder.transfer-secret");
    }

    const NodeProperties node = NodeProperties::fromSettings(settings);
    const ConsensusProperties consensus = ConsensusProperties::fromSettings(settings);
    const auto configPath = test::writeNodeConfig(std::filesystem::current_path(), *secret, node.getPort());
    DatabaseSettings database;
    database.url = settings.getText("velmora.datasource.url").value_or("");

    int64_t tipHeight = 0;
    std::string tipHash;
    {
        PeerGateway noPeers;
        test::FixedSyncStatus synchronized;
        LedgerContext ledger(
            LedgerContext::Inputs{consensus, configPath, node.getPort(), GenesisPropertyInputs::of(settings),
                                  TxTimestampRule::fromLaunchProperties(), noPeers, synchronized, test::testScheduler(),
                                  test::testVerificationPool()},
            database);
        for (const LifecycleStep& step : ledger.startSteps()) step.run();

        const std::string recipient = ECKey(ByteUtils::fromHexString(*secret)).getAddress();
        int64_t nonce = 0;
        const auto admitTransfers = [&] {
            if (transfers <= 0) return;
            const ECKey payer(ByteUtils::fromHexString(*transferSecret));
            for (int64_t t = 0; t < transfers; ++t) {
                auto tx = std::make_shared<UnconfirmedTransferTx>(
                    ledger.clock.nowMillis(), Decimal::parse("0.01"), payer.getAddress(), "", "",
                    ByteUtils::toHexString(payer.getPublic()), Decimal::parse("0.5"), recipient);
                tx->setNonce(nonce++);
                tx->setHash(HashUtils::doubleSha256Hex(tx->bytes(ledger.chainSpec)));
                tx->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), payer.getPrivate()));
                ledger.txManager.add(tx);
            }
        };
        const int64_t slot = consensus.getTimeSlotDuration() + consensus.getTimeSlotInterval();
        ledger.clock.setFixed(ledger.blockManager.lastGenesisBlock()->getTimestamp() + skipSlots * slot);
        for (int64_t i = 0; i < blocks; ++i) {
            ledger.clock.advance(slot);
            if (ledger.blockManager.isGenesisBlockRequired()) {
                ledger.blockManager.add(ledger.blockManager.createGenesisBlock());
            } else {
                admitTransfers();
                ledger.blockManager.add(ledger.blockManager.createMainBlock());
            }
        }
        const auto tip = ledger.blockManager.lastBlock();
        tipHeight = tip->getHeight();
        tipHash = tip->getHash();
    }
    // Written once the ledger is closed, so nothing of it rewrites the file afterwards.
    if (finalSecret && !finalSecret->empty()) {
        test::writeNodeConfig(std::filesystem::current_path(), *finalSecret, node.getPort());
    }
    std::cout << "tip " << tipHeight << " " << tipHash << std::endl;
    return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    try {
        return velmora::build(argc, argv);
    } catch (const std::exception& e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
