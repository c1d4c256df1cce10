/*
 * Computes a chain's opening accounts, producers and first two blocks, either to sign them anew or
 * to check an existing genesis file. `mint` and `rebuild` both go through `mintUnsigned`, so a
 * file is held against the same computation that mints a new genesis, and both end in
 * `Unsigned::finish`, which joins signatures to the hashes. The state root goes into the main
 * block's hash and that hash into the genesis block's, so the steps must run in this order.
 * Nothing is kept between calls.
 */
#include "velmora/component/core/genesis/GenesisMinter.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "velmora/component/core/genesis/GenesisDefaults.h"
#include "velmora/component/core/genesis/GenesisSpecException.h"
#include "velmora/entity/block/Block.h"
#include "velmora/entity/block/GenesisBlockPayload.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Constants.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

namespace {

// Clears the secret's bytes when they go out of scope.
struct SecretBytes {
    Bytes bytes;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed. Only this buffer is cleared, so decoded secrets should stay in this holder and
    // not be copied out.
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::vector<std::string> anchorKeys(const GenesisInputs& inputs) {
    std::vector<std::string> keys;
    keys.reserve(inputs.anchors().size());
    for (const auto& a : inputs.anchors()) keys.push_back(a.masterPublic());
    return keys;
}

std::string hashMismatch(std::string_view block, const std::string& fileHash, const std::string& rebuilt) {
    return "genesis.json " + std::string(block) + ".hash " + fileHash +
           " does not match the hash rebuilt from its inputs " + rebuilt +
           " \u2014 the file was edited or belongs to another chain";
}

std::string signatureMismatch(std::string_view block, const std::string& rebuilt, const std::string& signer) {
    return "genesis.json " + std::string(block) + ".signature is not a valid signature of " + rebuilt + " by " + signer;
}

}  // namespace

// Length and digits are tested before decoding, so only 64 hex digits reach `fromHexString`.
bool GenesisMinter::isValidSignerSecret(std::string_view secret) {
    if (secret.size() != 64) return false;
    for (char c : secret) {
        if (!ByteUtils::isHexDigit(c)) return false;
    }
    SecretBytes bytes{ByteUtils::fromHexString(secret)};
    BigInt d = BigInt::fromMagnitude(bytes.bytes);
    // A private key on the curve is a scalar from 1 to the order less 1; both ends pass, while 0
    // and the order itself do not. The result is stored because `d` is overwritten before the
    // return.
    const bool valid = d > 0 && d < ECKey::curveOrder();
    d = 0;
    return valid;
}

std::string GenesisMinter::signerPublicKeyOf(std::string_view secret) {
    if (!isValidSignerSecret(secret)) {
        throw std::invalid_argument(
            "the genesis signer secret is not a secp256k1 private key (64 hexadecimal "
            "digits of a value from 1 to the curve order - 1)");
    }
    SecretBytes bytes{ByteUtils::fromHexString(secret)};
    return ByteUtils::toHexString(ECKey(bytes.bytes).getPublic());
}

GenesisMinter::Unsigned GenesisMinter::mintUnsigned(const GenesisInputs& inputs, const std::string& signerPublicKey) {
    const int64_t createDate = inputs.createDate();

    std::vector<AccountState> accounts;
    // Positions matter: the treasury is at index 0, the anchor wallets at 1 to n, and the
    // allocations follow. The hash loops below rely on this layout.
    accounts.emplace_back(GenesisDefaults::MAIN_ACCOUNT_ADDRESS, inputs.treasury(), 0);
    for (const auto& a : inputs.anchors()) accounts.emplace_back(a.walletAddress(), Decimal::parse(a.balance()), 0);
    std::vector<PromoterState> promoters;
    for (const auto& a : inputs.anchors()) promoters.emplace_back(a.masterPublic(), a.walletAddress(), createDate);
    // Takes pointers to the optionals inside `inputs`, so no bucket is copied, and keeps the order
    // founder, distribution, dev fund. Absent ones add no account.
    for (const auto* bucket : {&inputs.founder(), &inputs.distribution(), &inputs.devFund()}) {
        if (bucket->has_value()) accounts.emplace_back((*bucket)->address(), (*bucket)->balance(), 0);
    }

    Decimal total;
    for (const auto& s : accounts) total = total + s.getBalance();
    const Decimal& max = Constants::getMAX_SUPPLY();
    // A total equal to the maximum supply passes. The test runs before any hashing, so no hash is
    // produced for an allocation that is too large.
    if (total.compareTo(max) > 0) {
        throw std::runtime_error("Genesis cap-invariant violated: allocated " + total.toPlainString() +
                                 " > MAX_SUPPLY " + max.toString());
    }

    // Treasury, anchor wallets, anchor producers, allocations; the merkle rule sorts its input anyway.
    const std::size_t anchorCount = inputs.anchors().size();
    std::vector<std::string> hashes;
    hashes.reserve(accounts.size() + promoters.size());
    // The `<=` takes in the treasury at index 0 as well as the n anchor wallets. With three
    // anchors and only a founder, this adds accounts 0 to 3, then come three producers, then
    // account 4: eight hashes in all.
    for (std::size_t i = 0; i <= anchorCount; ++i) hashes.push_back(accounts[i].getHash());
    for (const auto& p : promoters) hashes.push_back(p.getHash());
    for (std::size_t i = anchorCount + 1; i < accounts.size(); ++i) hashes.push_back(accounts[i].getHash());
    std::string stateRoot = HashUtils::merkleRoot(hashes);

    // The first block has no parent, so its previous hash is empty. The signer's public key is an
    // input to the hash, so it must be known before signing.
    std::string mainHash =
        Block::generateHash(createDate, 0, "", signerPublicKey, MainBlock::payloadOf("", stateRoot, ""));
    const Bytes genesisPayload = GenesisBlockPayload::encode(GenesisDefaults::GENESIS_EPOCH_INDEX, anchorKeys(inputs),
                                                             static_cast<int32_t>(anchorCount));
    // Passing `mainHash` as the previous hash ties the second block to the first.
    std::string genesisHash = Block::generateHash(createDate, 1, mainHash, signerPublicKey, genesisPayload);

    return Unsigned{inputs,
                    signerPublicKey,
                    std::move(accounts),
                    std::move(promoters),
                    std::move(stateRoot),
                    std::move(mainHash),
                    std::move(genesisHash)};
}

// Takes the signatures as given: `mint` has just made them and `rebuild` has verified them, so
// another caller must do the same. The block fields repeat those hashed in `mintUnsigned`; change
// both places together, or the blocks will carry hashes that do not fit their contents.
GenesisBundle GenesisMinter::Unsigned::finish(const std::string& mainSignature,
                                              const std::string& genesisSignature) const {
    const int64_t createDate = inputs.createDate();
    MainBlock mainBlock(createDate, 0, "", mainHash, mainSignature, signerPublicKey, "", stateRoot, "");
    GenesisBlock genesisBlock(createDate, 1, mainHash, genesisHash, genesisSignature, signerPublicKey,
                              GenesisDefaults::GENESIS_EPOCH_INDEX, anchorKeys(inputs),
                              static_cast<int32_t>(inputs.anchors().size()));

    auto allocation = [](const std::optional<GenesisBucket>& b) -> std::optional<GenesisAllocation> {
        if (!b) return std::nullopt;
        return b->toSpec();
    };
    // The spec pins both hashes and signatures, which is what `rebuild` later compares against.
    GenesisSpec spec(GenesisSpec::SPEC_VERSION, inputs.networkId(), createDate, signerPublicKey, inputs.anchors(),
                     inputs.treasury().toPlainString(), allocation(inputs.founder()), allocation(inputs.distribution()),
                     allocation(inputs.devFund()), GenesisBlockPin(mainHash, mainSignature),
                     GenesisBlockPin(genesisHash, genesisSignature));
    return GenesisBundle(accountStates, promoterStates, std::move(mainBlock), std::move(genesisBlock), std::move(spec));
}

GenesisBundle GenesisMinter::mint(const GenesisInputs& inputs, std::string_view signerSecret) {
    // This call also validates the secret, so a bad one throws before anything is minted or
    // decoded for signing.
    const std::string publicKey = signerPublicKeyOf(signerSecret);
    const Unsigned u = mintUnsigned(inputs, publicKey);
    SecretBytes secret{ByteUtils::fromHexString(signerSecret)};
    // Signs the bytes of the hash, not its hex text; `verify` decodes the hash in the same way.
    const std::string mainSignature = SignatureUtils::sign(ByteUtils::fromHexString(u.mainHash), secret.bytes);
    const std::string genesisSignature = SignatureUtils::sign(ByteUtils::fromHexString(u.genesisHash), secret.bytes);
    return u.finish(mainSignature, genesisSignature);
}

GenesisBundle GenesisMinter::rebuild(const GenesisSpec& spec) {
    // Comes first so that a file of another version gets this error and not a puzzling hash
    // mismatch.
    if (spec.specVersion() != GenesisSpec::SPEC_VERSION) {
        throw GenesisSpecException("Unsupported genesis specVersion " + std::to_string(spec.specVersion()) +
                                   " (this node understands 1)");
    }
    const Unsigned u = mintUnsigned(GenesisInputs::of(spec), spec.signerPublicKey());
    // The main hash is compared first because the genesis hash is built on it: a difference here
    // would show up there too, and this names the earlier block.
    if (u.mainHash != spec.mainBlock().hash()) {
        throw GenesisSpecException(hashMismatch("mainBlock", spec.mainBlock().hash(), u.mainHash));
    }
    if (u.genesisHash != spec.genesisBlock().hash()) {
        throw GenesisSpecException(hashMismatch("genesisBlock", spec.genesisBlock().hash(), u.genesisHash));
    }
    const Bytes signer = ByteUtils::fromHexString(spec.signerPublicKey());
    // By now the rebuilt hash equals the file's, so the signature is tested against what the
    // inputs really produce.
    if (!verify(u.mainHash, spec.mainBlock().signature(), signer)) {
        throw GenesisSpecException(signatureMismatch("mainBlock", u.mainHash, spec.signerPublicKey()));
    }
    if (!verify(u.genesisHash, spec.genesisBlock().signature(), signer)) {
        throw GenesisSpecException(signatureMismatch("genesisBlock", u.genesisHash, spec.signerPublicKey()));
    }
    // Reusing the file's signatures means a node can rebuild the genesis without the signer's
    // secret.
    return u.finish(spec.mainBlock().signature(), spec.genesisBlock().signature());
}

bool GenesisMinter::verify(std::string_view hash, std::string_view signature, ByteSpan publicKey) noexcept {
    // Malformed hex or signature text may throw, and an exception leaving a noexcept function
    // would end the process, so each failure becomes false.
    try {
        return SignatureUtils::verify(ByteUtils::fromHexString(hash), signature, publicKey);
    } catch (...) {
        return false;
    }
}

}  // namespace velmora
