// Builds a short chain offline for the system tests and benchmarks; --help prints what it does and its options.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/ledger/TestLedger.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/core/LifecycleStep.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/PeerGateway.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TxTimestampRule.h"

namespace velmora {
namespace {

// Printed as it stands, so the figures in it are copies: the defaults 6, 0 and 0 also appear as
// value_or() strings in build(), and the 64 as kMaxPendingPerSender. Change both places together.
constexpr const char* kHelp = R"(usage: velmora-chain-builder --builder.secret=HEX [options]

Builds a short chain offline: in the working directory it writes config.json with the given node key and fills
the node's database (the settings' velmora.datasource.url, the embedded file by default) with the genesis and
blocks produced by that key as if it owned every slot. The ledger's clock is pinned: each block lies one slot
after the one before it, starting one slot after the epoch-1 genesis block, and an epoch genesis block is minted
whenever one is due.

Options are settings overrides like the node's (give both the same --consensus.* and --velmora.genesis.* keys):
  --builder.secret=HEX    the node key, which must be the only genesis anchor (required)
  --builder.blocks=N      blocks to add after the genesis, epoch genesis blocks included (default 6)
  --builder.skip-slots=N  slots left empty before the first block (default 0): the same genesis with other blocks
  --builder.final-secret=HEX  the node key config.json holds once the chain is built (default: the builder's)
  --builder.transfer-secret=HEX  a genesis-funded wallet key that pays the transfers of each main block
  --builder.transfers=N   signed transfers admitted into the pool before each main block (default 0), each of
                          0.5 at fee 0.01 to the builder's address, each payer's nonces counting from 0
  --builder.import-from=DIR  instead of producing blocks, imports into a fresh ledger in the working directory
                          the blocks of the node working directory DIR (its data/velmora.db), one by one as the
                          node imports a block, and prints "imported <blocks> blocks in <seconds> s" before the
                          tip; DIR's ledger is opened as a node opens it (give a copy of a running node's)

Full blocks: the pool holds at most 64 pending transactions of one sender, so N above 64 is spread evenly over
ceil(N / 64) payers: the transfer wallet and payer keys derived from its secret (payer i, from 1, has the secret
sha256(transfer secret || i as 4 big-endian bytes)). The transfer wallet funds the derived payers in the first
main block, which carries only those funding transfers (one per derived payer, at fee 0.01, enough for every
block after it); every later main block carries the N transfers. The block capacity (--consensus.block-capacity,
100 by default) must hold N. For example, blocks of 100 transfers:
  --builder.transfer-secret=HEX --builder.transfers=100

Prints "tip <height> <hash>" and exits 0, or prints "error <text>" and exits 1.
)";

// Sets how many payers share the transfers of one block. It is a constant of this tool and is not
// read from the pool, so it must not exceed the number of pending transactions the pool accepts
// from one sender.
constexpr int64_t kMaxPendingPerSender = 64;

// Payer 0 is the transfer wallet itself; the others are derived from its secret.
ECKey payerKey(const Bytes& transferSecret, int64_t index) {
    // The wallet key is used unhashed, because it is the account that the genesis funds and that
    // pays the other payers.
    if (index == 0) return ECKey(transferSecret);
    Bytes seed = transferSecret;
    // Appends the index highest byte first: index 1 adds 00 00 00 01 and index 258 adds 00 00 01
    // 02. The cast keeps the low 8 bits of each shifted value. Another byte order would derive
    // other payer addresses from the same secret.
    for (int shift = 24; shift >= 0; shift -= 8) seed.push_back(static_cast<uint8_t>(index >> shift));
    return ECKey(HashUtils::sha256(seed));
}

// The blocks of the ledger at `dir` above `height`, in height order, as they arrive from a peer.
std::vector<std::shared_ptr<Block>> blocksOf(const std::filesystem::path& dir, int64_t height,
                                             const LedgerContext::Inputs& inputs) {
    // The source's own config.json, copied, so that opening its ledger leaves that file as it is.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("velmora-import-source-" + std::to_string(::getpid()));
    // The process id in the name keeps builders that run at the same time apart, and
    // overwrite_existing below lets the copy replace a file left under a reused id.
    std::filesystem::create_directories(scratch);
    std::filesystem::copy_file(dir / "config.json", scratch / "config.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::shared_ptr<Block>> chain;
    try {
        DatabaseSettings database;
        // Only the config file is redirected to the scratch copy; the database is opened in place,
        // in the source's own directory.
        database.url = "sqlite:" + (dir / "data" / "velmora.db").string();
        // Starts from the inputs of the importing ledger, so both ledgers run with the same
        // consensus settings and genesis inputs and differ only in the config path and database.
        LedgerContext::Inputs sourceInputs = inputs;
        sourceInputs.configPath = scratch / "config.json";
        // Lives inside the try block, so it is destroyed before either remove_all() below deletes
        // the config file it was opened with, also when an exception leaves the block.
        LedgerContext source(sourceInputs, database);
        for (const LifecycleStep& step : source.startSteps()) step.run();
        const int64_t epochs = source.blockManager->lastGenesisBlock()->getEpochIndex();
        for (int64_t e = 1; e <= epochs; ++e) {
            // Epoch genesis blocks and main blocks come from separate queries. The height test
            // drops what the importing ledger already holds, which for a fresh ledger is its own
            // genesis block.
            if (const auto genesis = source.blockManager->findGenesisBlockByEpochIndex(e);
                genesis && genesis->getHeight() > height) {
                // Encoding the block and decoding it again builds a new object from what the
                // message carries, so the import works on that and not on the object the source
                // ledger returned.
                chain.push_back(MessageUtil::ofMessage(MessageUtil::ofBlock(*genesis)));
            }
            for (const auto& b : source.blockManager->mainBlocksByEpochIndex(e, SyncMode::FULL)) {
                if (b->getHeight() > height) chain.push_back(MessageUtil::ofMessage(MessageUtil::ofBlock(*b)));
            }
        }
    } catch (...) {
        // Removes the scratch directory on failure too, then rethrows the same exception, whose
        // text main() prints.
        std::filesystem::remove_all(scratch);
        throw;
    }
    std::filesystem::remove_all(scratch);
    // The caller adds the blocks in this order and takes the last one as the newest, so a block
    // must come after the one it builds on.
    std::sort(chain.begin(), chain.end(), [](const auto& x, const auto& y) { return x->getHeight() < y->getHeight(); });
    return chain;
}

// Opens a ledger in the working directory, then either imports a chain or produces one, and prints
// the tip once the ledger is closed. It reports failure by throwing, which main() turns into the
// error line and exit code 1.
int build(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Settings settings = Settings::load(args, {});
    const auto secret = settings.getText("builder.secret");
    if (!secret || secret->empty()) throw std::invalid_argument("--builder.secret is required");
    // Not const, because an import sets it to 0 so that the producing loop adds nothing.
    // std::stoll throws when the text does not start with a number, which ends the run before any
    // file is written.
    int64_t blocks = std::stoll(settings.getText("builder.blocks").value_or("6"));
    const int64_t skipSlots = std::stoll(settings.getText("builder.skip-slots").value_or("0"));
    const auto finalSecret = settings.getText("builder.final-secret");
    const int64_t transfers = std::stoll(settings.getText("builder.transfers").value_or("0"));
    const auto transferSecret = settings.getText("builder.transfer-secret");
    const auto importFrom = settings.getText("builder.import-from");
    // The wallet key is dereferenced further down whenever transfers > 0, and this check is what
    // makes that valid. A key given without transfers is accepted and has no effect.
    if (transfers > 0 && (!transferSecret || transferSecret->empty())) {
        throw std::invalid_argument("--builder.transfers needs --builder.transfer-secret");
    }

    const NodeProperties node = NodeProperties::fromSettings(settings);
    const ConsensusProperties consensus = ConsensusProperties::fromSettings(settings);
    // Written before the ledger is constructed, because the ledger's inputs name this file.
    const auto configPath = test::writeNodeConfig(std::filesystem::current_path(), *secret, node.getPort());
    DatabaseSettings database;
    database.url = settings.getText("velmora.datasource.url").value_or("");

    // Declared outside the block below, so the tip can still be printed after the ledger in it has
    // been destroyed.
    int64_t tipHeight = 0;
    std::string tipHash;
    {
        // Declared before the ledger, as is the sync status, so both are destroyed after it.
        PeerGateway noPeers;
        test::FixedSyncStatus synchronized;
        const LedgerContext::Inputs inputs{consensus,
                                           configPath,
                                           node.getPort(),
                                           GenesisPropertyInputs::of(settings),
                                           TxTimestampRule::fromLaunchProperties(),
                                           noPeers,
                                           synchronized,
                                           test::testScheduler(),
                                           test::testVerificationPool()};
        LedgerContext ledger(inputs, database);
        for (const LifecycleStep& step : ledger.startSteps()) step.run();

        if (importFrom && !importFrom->empty()) {
            const auto chain = blocksOf(*importFrom, ledger.blockManager->lastBlock()->getHeight(), inputs);
            if (chain.empty()) throw std::invalid_argument("--builder.import-from holds no block to import");
            // Pins the clock one slot after the newest block to import, so that no block of the
            // chain lies in the future when it is added.
            ledger.clock->setFixed(chain.back()->getTimestamp() + consensus.getTimeSlotDuration() +
                                   consensus.getTimeSlotInterval());
            // Started after the source chain has been read and decoded, so the printed time covers
            // the add() calls alone. The steady clock is not affected by changes of the system
            // time.
            const auto start = std::chrono::steady_clock::now();
            for (const auto& block : chain) ledger.blockManager->add(block);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::cout << "imported " << chain.size() << " blocks in " << took.count() << " s" << std::endl;
            blocks = 0;
        }

        const std::string recipient = ECKey(ByteUtils::fromHexString(*secret)).getAddress();
        std::vector<ECKey> payers;
        if (transfers > 0) {
            const Bytes transferKey = ByteUtils::fromHexString(*transferSecret);
            // Division rounded up: 64 transfers give 127 / 64 = 1 payer, 65 give 128 / 64 = 2.
            const int64_t count = (transfers + kMaxPendingPerSender - 1) / kMaxPendingPerSender;
            for (int64_t i = 0; i < count; ++i) payers.push_back(payerKey(transferKey, i));
        }
        // The next nonce of each payer, counted here and not read from the ledger, so it fits only
        // payers that have sent nothing before this run.
        std::vector<int64_t> nonces(payers.size(), 0);
        // Builds, signs and admits one transfer from the payer at index `from`. The timestamp
        // comes from the pinned clock, so all transfers admitted before one block share it.
        const auto pay = [&](std::size_t from, const Decimal& amount, const std::string& to) {
            const ECKey& payer = payers[from];
            auto tx = std::make_shared<UnconfirmedTransferTx>(ledger.clock->nowMillis(), Decimal::parse("0.01"),
                                                              payer.getAddress(), "", "",
                                                              ByteUtils::toHexString(payer.getPublic()), amount, to);
            // The order of these three steps matters: the hash is taken over the transaction's
            // bytes, so the fields must be set by then, and the signature signs the decoded hash.
            tx->setNonce(nonces[from]++);
            tx->setHash(HashUtils::doubleSha256Hex(tx->bytes(*ledger.chainSpec)));
            tx->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), payer.getPrivate()));
            ledger.txManager->add(tx);
        };
        // Each derived payer gets 0.51 for every transfer it may make in every block after the funding one.
        const int64_t perPayer = payers.empty() ? 0
                                                : (transfers + static_cast<int64_t>(payers.size()) - 1) /
                                                      static_cast<int64_t>(payers.size());
        // With a single payer the wallet pays for itself, so no funding round is needed and the
        // first main block already carries transfers.
        bool funded = payers.size() <= 1;
        const auto admitTransfers = [&] {
            if (payers.empty()) return;
            if (!funded) {
                // The amount is counted in hundredths: 6 blocks of 100 transfers over 2 payers
                // give 6 * 50 * 51 = 15300, which is 153.00 for the derived payer. `blocks`
                // includes the funding block and epoch genesis blocks, so this is more than a
                // payer spends.
                const Decimal funding(BigInt(blocks) * BigInt(perPayer) * BigInt(51), 2);
                for (std::size_t p = 1; p < payers.size(); ++p) pay(0, funding, payers[p].getAddress());
                funded = true;
                // The derived payers have no funds until the block with these transfers is added,
                // so their own transfers start with the next main block.
                return;
            }
            for (int64_t t = 0; t < transfers; ++t) {
                // Deals the transfers out in turn, so the payers' counts differ by at most one:
                // 100 transfers over 2 payers make 50 each, within the limit of 64.
                pay(static_cast<std::size_t>(t % static_cast<int64_t>(payers.size())), Decimal::parse("0.5"),
                    recipient);
            }
        };
        const int64_t slot = consensus.getTimeSlotDuration() + consensus.getTimeSlotInterval();
        // The loop advances the clock before it makes a block, so with 2 skipped slots the clock
        // starts at genesis + 2 slots and the first block lies at genesis + 3.
        ledger.clock->setFixed(ledger.blockManager->lastGenesisBlock()->getTimestamp() + skipSlots * slot);
        for (int64_t i = 0; i < blocks; ++i) {
            ledger.clock->advance(slot);
            // An epoch genesis block uses up one of the `blocks` rounds and admits no transfers;
            // if the payers are still unfunded, the funding waits for the next main block.
            if (ledger.blockManager->isGenesisBlockRequired()) {
                ledger.blockManager->add(ledger.blockManager->createGenesisBlock());
            } else {
                // The pool must be filled before createMainBlock() runs, or the transfers would
                // miss this block.
                admitTransfers();
                ledger.blockManager->add(ledger.blockManager->createMainBlock());
            }
        }
        const auto tip = ledger.blockManager->lastBlock();
        tipHeight = tip->getHeight();
        tipHash = tip->getHash();
    }
    // Written once the ledger is closed, so nothing of it rewrites the file afterwards.
    if (finalSecret && !finalSecret->empty()) {
        // Replaces the file written at the start, with the same port and the other key.
        test::writeNodeConfig(std::filesystem::current_path(), *finalSecret, node.getPort());
    }
    std::cout << "tip " << tipHeight << " " << tipHash << std::endl;
    return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // Looks for --help in every position before any setting is read, so it needs no secret and
    // writes no files.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::cout << velmora::kHelp;
            return 0;
        }
    }
    try {
        return velmora::build(argc, argv);
    } catch (const std::exception& e) {
        // Goes to standard output like the tip line, so a caller finds either result on the same
        // stream.
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
