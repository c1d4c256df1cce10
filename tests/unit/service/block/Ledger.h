#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ledger/TestLedger.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/UPromoterTransactionRepo.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/service/block/BlockService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::test {

// A key pair with its texts.
struct TestKey {
    explicit TestKey(uint8_t fill) : key(Bytes(32, fill)) {}
    explicit TestKey(const Bytes& secret) : key(secret) {}
    ECKey key;
    std::string publicHex() const { return ByteUtils::toHexString(key.getPublic()); }
    std::string secretHex() const { return ByteUtils::toHexString(key.getPrivate()); }
    std::string address() const { return key.getAddress(); }
};

inline const TestKey& keyA() {
    static TestKey k(0x11);
    return k;
}
inline const TestKey& keyB() {
    static TestKey k(0x22);
    return k;
}
inline const TestKey& keyC() {
    static TestKey k(0x33);
    return k;
}
inline const TestKey& userKey() {
    static TestKey k(0x44);
    return k;
}
inline const TestKey& recipientKey() {
    static TestKey k(0x55);
    return k;
}

// The time of the height-0 block; the timestamp rule is active from it on.
constexpr int64_t T0 = 1'800'000'000'000;
constexpr int64_t GENESIS_TS = T0 + 1000;

// One node's ledger over a migrated database with `nodeKey` as the node's key, and the ways the tests fill
// it: the seeded genesis, bare block rows and signed pending transactions.
class Ledger {
public:
    // What the ledger sends goes to `network` when one is given, else nowhere.
    Ledger(Database& database, const ConsensusProperties& consensus, const TestKey& nodeKey,
           const std::filesystem::path& dir, NetworkApiService* network = nullptr)
        : node(database, consensus, dir, nodeKey.secretHex(), network), ctx(*node) {}

    // The genesis of every test chain: treasury, the anchors' producer states (A, B, C in that order unless
    // told otherwise), a funded user, the height-0 main block and the epoch-1 genesis block at height 1.
    void seed(const std::vector<const TestKey*>& anchors = {&keyA(), &keyB(), &keyC()}) {
        WriteGuard write(*ctx.chainLock);
        ctx.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            std::vector<std::shared_ptr<const State>> states;
            states.push_back(std::make_shared<AccountState>(ctx.consensus.getGenesisAddress(),
                                                            Decimal::parse("77500000.00000000"), 0));
            states.push_back(std::make_shared<AccountState>(userKey().address(), Decimal::parse("1000.00000000"), 0));
            std::vector<std::string> keys;
            for (const TestKey* anchor : anchors) {
                states.push_back(std::make_shared<PromoterState>(anchor->publicHex(), anchor->address(), T0));
                keys.push_back(anchor->publicHex());
            }
            ctx.stateManager->commit(states);
            std::vector<std::string> hashes;
            for (const auto& s : states) hashes.push_back(s->getHash());
            std::string root = HashUtils::merkleRoot(hashes);
            MainBlock zero(T0, 0, "", "", "", anchors.front()->publicHex(), root, root, root);
            zero.setHash(HashUtils::doubleSha256Hex(zero.bytes()));
            ctx.mainBlockRepo->save(zero);
            GenesisBlock first(GENESIS_TS, 1, zero.getHash(), "", "", "", 1, keys, static_cast<int32_t>(keys.size()));
            first.setHash(HashUtils::doubleSha256Hex(first.bytes()));
            ctx.genesisBlockRepo->save(first);
        });
    }

    // State rows written as a block commit writes them.
    void commitStates(const std::vector<std::shared_ptr<const State>>& states) {
        WriteGuard write(*ctx.chainLock);
        ctx.stateManager->commit(states);
    }

    // A main block row on the tip without contents (for the store, lookup and election tests).
    std::shared_ptr<MainBlock> storeHeader(int64_t timestamp, const TestKey& producer, int64_t height = -1) {
        auto tip = BlockService<MainBlock>::findTip(*ctx.mainBlockRepo, *ctx.genesisBlockRepo);
        auto block = std::make_shared<MainBlock>(timestamp, height >= 0 ? height : tip->getHeight() + 1,
                                                 tip ? tip->getHash() : std::string(), "", "", producer.publicHex(),
                                                 "t", "s", "r");
        block->setHash(HashUtils::doubleSha256Hex(block->bytes()));
        ctx.mainBlockRepo->save(*block);
        return block;
    }
    std::shared_ptr<GenesisBlock> storeGenesis(int64_t timestamp, int64_t epochIndex, std::vector<std::string> keys,
                                               int64_t height = -1) {
        auto tip = BlockService<MainBlock>::findTip(*ctx.mainBlockRepo, *ctx.genesisBlockRepo);
        auto block = std::make_shared<GenesisBlock>(timestamp, height >= 0 ? height : tip->getHeight() + 1,
                                                    tip ? tip->getHash() : std::string(), "", "", "", epochIndex, keys,
                                                    static_cast<int32_t>(keys.size()));
        block->setHash(HashUtils::doubleSha256Hex(block->bytes()));
        ctx.genesisBlockRepo->save(*block);
        return block;
    }

    // A signed pending transfer from `from` (at the ledger's clock unless `ts` is given), stored in its pool.
    std::shared_ptr<UnconfirmedTransferTx> pendTransfer(const TestKey& from, int64_t nonce, const std::string& amount,
                                                        const std::string& fee = "0.01000000", int64_t ts = 0) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(ts == 0 ? ctx.clock->nowMillis() : ts, Decimal::parse(fee),
                                                          from.address(), "", "", from.publicHex(),
                                                          Decimal::parse(amount), recipientKey().address());
        tx->setNonce(nonce);
        signAndStore(*tx, from, *ctx.uTransferTransactionRepo);
        return tx;
    }
    std::shared_ptr<UnconfirmedPromoterTx> pendRegistration(const TestKey& from, int64_t nonce,
                                                            const std::string& promoterKey) {
        auto tx = std::make_shared<UnconfirmedPromoterTx>(ctx.clock->nowMillis(), Decimal::parse("1.00000000"),
                                                          from.address(), "", "", from.publicHex(), promoterKey,
                                                          Decimal::parse("10.00000000"));
        tx->setNonce(nonce);
        signAndStore(*tx, from, *ctx.uPromoterTransactionRepo);
        return tx;
    }
    template <class U, class R>
    void signAndStore(U& tx, const TestKey& from, const R& repo) {
        sign(tx, from, *ctx.chainSpec);
        repo.save(tx);
    }
    // Hashes a transaction for the chain and signs it.
    template <class U>
    static void sign(U& tx, const TestKey& from, const ChainSpec& chainSpec) {
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chainSpec)));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), from.key.getPrivate()));
    }

    // Re-hashes and re-signs a block after a test changed it.
    static void resign(MainBlock& block, const TestKey& producer) {
        block.setPublicKey(producer.publicHex());
        block.setHash(HashUtils::doubleSha256Hex(block.bytes()));
        block.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(block.getHash()), producer.key.getPrivate()));
    }

    TestLedger node;
    LedgerContext& ctx;
};

}  // namespace velmora::test
