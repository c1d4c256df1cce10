/*
 * Times the node's hashing, signing, signature checks and address derivation, one operation per
 * iteration. The verify benchmarks, apart from the one with many keys, share one signature made by
 * fixture(), so their differences show what decoding and parsing add to the bare curve check. All
 * inputs come from fixed strings and are prepared before the timed loops, which keeps runs
 * comparable.
 */
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <string>
#include <vector>

#include "velmora/model/dto/ECKey.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/Base64.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Secp256k1Context.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

// Members are initialized in the order of declaration, and each needs the ones before it: der
// signs hash with key, and text encodes der. Keep that order. The library calls take der,
// SignatureUtils takes text.
struct Signed {
    ECKey key{HashUtils::sha256(asBytes("bench key"))};
    Bytes hash = HashUtils::sha256(asBytes("bench message"));
    Bytes der = key.sign(hash);
    std::string text = Base64::encode(der);
};

// Built on the first call and then shared. Callers fetch it before their loop, so making the key
// and signature is never timed.
const Signed& fixture() {
    static const Signed signedData;
    return signedData;
}

void BM_DoubleSha256_64Bytes(benchmark::State& state) {
    // 64 bytes fill one SHA-256 block exactly, so the padding forces a second block in the first
    // pass.
    const std::string text(64, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(HashUtils::doubleSha256(asBytes(text)));
}
BENCHMARK(BM_DoubleSha256_64Bytes);

void BM_MerkleRoot_10000(benchmark::State& state) {
    std::vector<std::string> leaves;
    for (int i = 0; i < 10000; ++i) leaves.push_back(HashUtils::doubleSha256Hex(asBytes(std::to_string(i))));
    for (auto _ : state) benchmark::DoNotOptimize(HashUtils::merkleRoot(leaves));
}
BENCHMARK(BM_MerkleRoot_10000)->Unit(benchmark::kMillisecond);

void BM_Sign(benchmark::State& state) {
    const Signed& f = fixture();
    const Bytes privateKey = f.key.getPrivate();
    for (auto _ : state) benchmark::DoNotOptimize(SignatureUtils::sign(f.hash, privateKey));
}
BENCHMARK(BM_Sign)->Unit(benchmark::kMicrosecond);

// Ours: Base64 decode, key parse, DER parse, range checks, verify.
void BM_Verify(benchmark::State& state) {
    const Signed& f = fixture();
    for (auto _ : state) {
        const bool ok = SignatureUtils::verify(f.hash, f.text, f.key.getPublic());
        // A refusal may return early, and its time would pass for that of a full check.
        if (!ok) state.SkipWithError("signature refused");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

// Ours with a different key each time (more keys than the parsed-key cache holds).
void BM_VerifyDistinctKeys(benchmark::State& state) {
    struct Entry {
        Bytes publicKey;
        Bytes hash;
        std::string text;
    };
    // Static because the library may call this function several times while it looks for an
    // iteration count, and 4,096 signatures should be made only once.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        for (int i = 0; i < 4096; ++i) {
            const ECKey key(HashUtils::sha256(asBytes("bench key " + std::to_string(i))));
            Bytes hash = HashUtils::sha256(asBytes("bench message " + std::to_string(i)));
            out.push_back({key.getPublic(), hash, Base64::encode(key.sign(hash))});
        }
        return out;
    }();
    std::size_t i = 0;
    for (auto _ : state) {
        // Wraps around after the last entry: iteration 4,096 uses entry 0 again, once all the
        // other keys have been used in between.
        const Entry& e = entries[i++ % entries.size()];
        const bool ok = SignatureUtils::verify(e.hash, e.text, e.publicKey);
        if (!ok) state.SkipWithError("signature refused");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_VerifyDistinctKeys)->Unit(benchmark::kMicrosecond);

// The reference: secp256k1_ecdsa_verify alone on a key and signature parsed once.
void BM_RawSecp256k1Verify(benchmark::State& state) {
    const Signed& f = fixture();
    const secp256k1_context* ctx = Secp256k1Context::get();
    secp256k1_pubkey point;
    secp256k1_ecdsa_signature signature;
    // Both parsers return 1 on success. They run before the loop, which leaves the curve check
    // alone in the measured time.
    if (secp256k1_ec_pubkey_parse(ctx, &point, f.key.getPublic().data(), f.key.getPublic().size()) != 1 ||
        secp256k1_ecdsa_signature_parse_der(ctx, &signature, f.der.data(), f.der.size()) != 1) {
        state.SkipWithError("parse failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &signature, f.hash.data(), &point));
    }
}
BENCHMARK(BM_RawSecp256k1Verify)->Unit(benchmark::kMicrosecond);

// The reference including its own key and DER parsing, as a caller holding bytes would need.
void BM_RawSecp256k1ParseAndVerify(benchmark::State& state) {
    const Signed& f = fixture();
    const secp256k1_context* ctx = Secp256k1Context::get();
    for (auto _ : state) {
        secp256k1_pubkey point;
        secp256k1_ecdsa_signature signature;
        // The && chain runs the verify only when both parses succeeded, so it never reads an unset
        // key or signature.
        const int ok = secp256k1_ec_pubkey_parse(ctx, &point, f.key.getPublic().data(), f.key.getPublic().size()) &&
                       secp256k1_ecdsa_signature_parse_der(ctx, &signature, f.der.data(), f.der.size()) &&
                       secp256k1_ecdsa_verify(ctx, &signature, f.hash.data(), &point);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_RawSecp256k1ParseAndVerify)->Unit(benchmark::kMicrosecond);

void BM_AddressFromPublicKey(benchmark::State& state) {
    const Bytes publicKey = fixture().key.getPublic();
    // With false the bytes are taken as a public key; the one-argument form takes a private key.
    for (auto _ : state) benchmark::DoNotOptimize(ECKey(publicKey, false).getAddress());
}
BENCHMARK(BM_AddressFromPublicKey);

void BM_AddressFromPrivateKey(benchmark::State& state) {
    const Bytes privateKey = fixture().key.getPrivate();
    // Costs more than the benchmark above, since the public key must first be computed from the
    // private one by a curve multiplication.
    for (auto _ : state) benchmark::DoNotOptimize(ECKey(privateKey).getAddress());
}
BENCHMARK(BM_AddressFromPrivateKey)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
