// The in-block check list of a transfer against the bare signature check it contains (the list's
// overhead over libsecp256k1 shows as the ratio of the two), and the working set's update and read.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace {

using namespace velmora;

// Times the verification of a signed transfer at two depths, through the validator's whole check
// pipeline and as one bare signature verification, and separately times a read, copy and write
// cycle on a state pool. The struct builds the transfer for both verification runs: key first,
// then hash, then signature, since each step needs the one before. Each benchmark does its setup
// before its loop, so only the measured calls are timed.
struct SignedTransfer {
    explicit SignedTransfer(const ChainSpec& chainSpec) : privateKey(32, 0x17) {
        ECKey key(privateKey);
        tx = TransferTx(1'800'000'000'000, Decimal::parse("0.01"), key.getAddress(), "", "", "", Decimal::parse("1.5"),
                        std::string("0x8617e340b3d01fa5f11f306f4090fd50e238070d"));
        tx.setPublicKey(ByteUtils::toHexString(key.getPublic()));
        // The hash is taken over the transaction's bytes under the given chain spec, so the
        // transfer belongs to that spec.
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chainSpec)));
        // Signs the decoded hash bytes, not their hex text, so the hash must already be set.
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), privateKey));
    }
    Bytes privateKey;
    TransferTx tx;
};

void BM_TransferInBlockList(benchmark::State& state) {
    // The validator as a ledger wires it, over a scratch database.
    auto scratch = test::ScratchDatabase::open(Dialect::SQLITE, "val");
    const ConsensusProperties consensus;
    test::TestLedger ledger(scratch->db(), consensus, scratch->dir() / "ledger", "");
    // Signed under the ledger's own chain spec, so that the hash is made for the ledger that
    // checks it.
    const SignedTransfer signedTx(*ledger->chainSpec);
    const TransferTransactionValidator& validator = *ledger->transferValidator;
    const auto pipeline = validator.check();
    for (auto _ : state) benchmark::DoNotOptimize(validator.verify(signedTx.tx, pipeline));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransferInBlockList);

void BM_SignatureVerifyAlone(benchmark::State& state) {
    const ChainSpec chainSpec(ConsensusProperties().getNetworkId());
    const SignedTransfer signedTx(chainSpec);
    // Hex is decoded before the loop to keep that cost out of the bare signature figure.
    const Bytes hash = ByteUtils::fromHexString(signedTx.tx.getHash());
    const Bytes key = ByteUtils::fromHexString(signedTx.tx.getPublicKey());
    for (auto _ : state) benchmark::DoNotOptimize(SignatureUtils::verify(hash, signedTx.tx.getSignature(), key));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignatureVerifyAlone);

void BM_StatePoolUpdateAndGet(benchmark::State& state) {
    StatePool pool;
    std::vector<std::string> addresses;
    for (int i = 0; i < 1000; ++i) {
        std::string hex = ByteUtils::toHexString(HashUtils::sha256(asBytes(std::to_string(i))));
        // The first 40 hex digits, 20 bytes of the digest, give an address of the usual length.
        addresses.push_back("0x" + hex.substr(0, 40));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& address = addresses[i++ % addresses.size()];
        auto current = std::dynamic_pointer_cast<const AccountState>(pool.get(address));
        // The pool hands out const states, so the change goes into a copy that update() then puts
        // in. An address without an account state starts from a fresh one; the index wraps after
        // 1000 addresses, so later rounds revisit them.
        auto next = current ? std::make_shared<AccountState>(*current) : std::make_shared<AccountState>(address);
        next->setNonce(next->getNonce() + 1);
        pool.update(next);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatePoolUpdateAndGet);

}  // namespace
