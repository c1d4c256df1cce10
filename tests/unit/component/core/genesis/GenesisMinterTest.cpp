/*
 * Checks that minting turns genesis inputs into the same two linked and signed blocks each time,
 * and that a saved specification is accepted only if it leads back to them. mint signs with a
 * secret, mintUnsigned computes the state root and both hashes from a public key alone, and
 * rebuild recomputes the hashes from a specification and compares them with its pins and
 * signatures. The tests change one input at a time to show what enters which hash and which check
 * reports it. Expected hashes are computed through mintUnsigned, not written down.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/component/core/genesis/GenesisSpecException.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

// Shared by the tests that sign. The matching public key is derived from it where needed, so the
// two cannot drift apart.
const char* const kSecret = DatabaseDataInit::GENESIS_SIGNER_SECRET;

std::string key(char fill) { return "02" + std::string(64, fill); }
std::string address(char fill) { return "0x" + std::string(40, fill); }
Decimal coins(const char* text) { return Decimal::parse(text).setScale(8); }

// Answers each lookup with "unset", which gives a treasury of 97000000 and three anchors of
// 1000000.
GenesisInputs defaults() {
    return GenesisPropertyInputs::fromEnvironment([](std::string_view) { return std::optional<std::string>(); },
                                                  "velmora");
}

// Sets every bucket and gives each holder its own amount, so a mix-up between founder (3),
// distribution (4) and dev fund (5) would show in the results. The amounts come to 25, far below
// the cap.
GenesisInputs withAllocations() {
    return GenesisInputs("velmora", 1000,
                         {GenesisAnchorSpec(key('1'), address('1'), "1.00000000"),
                          GenesisAnchorSpec(key('2'), address('2'), "2.00000000")},
                         coins("10"), GenesisBucket(address('f'), coins("3")), GenesisBucket(address('e'), coins("4")),
                         GenesisBucket(address('d'), coins("5")));
}

// Returns the refusal text of rebuild. Exceptions of other types pass through and fail the test,
// so refusals have to arrive as GenesisSpecException.
std::string messageOf(const GenesisSpec& spec) {
    try {
        GenesisMinter::rebuild(spec);
    } catch (const GenesisSpecException& e) {
        return e.what();
    }
    return "no error";
}

// Two mints from equal inputs must agree in full. This needs deterministic signatures as well as
// fixed dates and a fixed order, since the specification carries both signatures.
TEST(GenesisMinterTest, MintingIsDeterministicAndSelfConsistent) {
    const GenesisBundle a = GenesisMinter::mint(defaults(), kSecret);
    const GenesisBundle b = GenesisMinter::mint(defaults(), kSecret);
    EXPECT_EQ(a.spec(), b.spec());  // hashes and signatures included
    ASSERT_EQ(a.accountStates().size(), b.accountStates().size());
    for (std::size_t i = 0; i < a.accountStates().size(); ++i) {
        EXPECT_EQ(a.accountStates()[i].getHash(), b.accountStates()[i].getHash());
    }
    EXPECT_EQ(a.mainBlock().getStateMerkleHash(), b.mainBlock().getStateMerkleHash());

    // The blocks hash as the ledger records they are, and both signatures verify under the signer key.
    const std::string signer = GenesisMinter::signerPublicKeyOf(kSecret);
    EXPECT_EQ(a.spec().signerPublicKey(), signer);
    EXPECT_EQ(HashUtils::doubleSha256Hex(a.mainBlock().bytes()), a.mainBlock().getHash());
    EXPECT_EQ(HashUtils::doubleSha256Hex(a.genesisBlock().bytes()), a.genesisBlock().getHash());
    const Bytes signerBytes = ByteUtils::fromHexString(signer);
    // What is signed is the block hash, so each signature is checked against the hash of its own
    // block.
    EXPECT_TRUE(GenesisMinter::verify(a.mainBlock().getHash(), a.mainBlock().getSignature(), signerBytes));
    EXPECT_TRUE(GenesisMinter::verify(a.genesisBlock().getHash(), a.genesisBlock().getSignature(), signerBytes));

    const MainBlock& main = a.mainBlock();
    EXPECT_EQ(main.getHeight(), 0);
    // The main block starts the chain at height 0 with an empty previous hash. The genesis block
    // follows at height 1 and carries the main hash, so a change to the main block changes both
    // hashes.
    EXPECT_EQ(main.getPreviousHash(), "");
    EXPECT_EQ(main.getTimestamp(), DatabaseDataInit::CREATE_DATE);
    EXPECT_EQ(main.getTransactionMerkleHash(), "");
    EXPECT_EQ(main.getReceiptMerkleHash(), "");
    const GenesisBlock& genesis = a.genesisBlock();
    EXPECT_EQ(genesis.getHeight(), 1);
    EXPECT_EQ(genesis.getPreviousHash(), main.getHash());
    EXPECT_EQ(genesis.getEpochIndex(), 1);
    EXPECT_EQ(genesis.getActiveAnchorCount(), 3);
    // The anchors' master public keys, in the order of the inputs.
    EXPECT_EQ(genesis.getActivePromoters(), (std::vector<std::string>{DatabaseDataInit::FIRST_PROMOTER_MASTER_PUBLIC,
                                                                      DatabaseDataInit::SECOND_PROMOTER_MASTER_PUBLIC,
                                                                      DatabaseDataInit::THIRD_PROMOTER_MASTER_PUBLIC}));
    EXPECT_EQ(genesis.getPublicKey(), signer);
    EXPECT_EQ(a.spec().genesisBlock().hash(), genesis.getHash());
    EXPECT_EQ(a.spec().treasury(), "97000000.00000000");
}

// Account states come as treasury, anchors in input order, founder, distribution, dev fund; unset
// buckets leave no gap. That gives 1 + 3 = 4 states for the defaults and 1 + 2 + 3 = 6 with all
// buckets.
TEST(GenesisMinterTest, StatesComeInTheirOrder) {
    const GenesisBundle plain = GenesisMinter::mint(defaults(), kSecret);
    ASSERT_EQ(plain.accountStates().size(), 4u);
    EXPECT_EQ(plain.accountStates()[0].getAddress(), DatabaseDataInit::MAIN_ACCOUNT_ADDRESS);
    EXPECT_EQ(plain.accountStates()[0].getBalance(), coins("97000000"));
    EXPECT_EQ(plain.accountStates()[1].getAddress(), DatabaseDataInit::FIRST_PROMOTER_WALLET_ADDRESS);
    EXPECT_EQ(plain.accountStates()[3].getBalance(), coins("1000000"));
    ASSERT_EQ(plain.promoterStates().size(), 3u);
    // A promoter state is addressed by the master public key and holds the wallet separately,
    // whereas the account state of the same anchor is addressed by the wallet.
    EXPECT_EQ(plain.promoterStates()[0].getAddress(), DatabaseDataInit::FIRST_PROMOTER_MASTER_PUBLIC);
    EXPECT_EQ(plain.promoterStates()[0].getWalletAddress(), DatabaseDataInit::FIRST_PROMOTER_WALLET_ADDRESS);
    EXPECT_EQ(plain.promoterStates()[2].getCreateDate(), DatabaseDataInit::CREATE_DATE);

    const GenesisBundle full = GenesisMinter::mint(withAllocations(), kSecret);
    ASSERT_EQ(full.accountStates().size(), 6u);
    const std::vector<std::string> order{
        DatabaseDataInit::MAIN_ACCOUNT_ADDRESS, address('1'), address('2'), address('f'), address('e'), address('d')};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(full.accountStates()[i].getAddress(), order[i]);
    for (const auto& s : full.accountStates()) EXPECT_EQ(s.getNonce(), 0);
    EXPECT_EQ(full.spec().founder(), GenesisAllocation(address('f'), "3.00000000"));
    EXPECT_EQ(full.spec().devFund(), GenesisAllocation(address('d'), "5.00000000"));
    // Just the two anchors become promoters; the buckets and the treasury get account states
    // alone.
    EXPECT_EQ(full.promoterStates().size(), 2u);
}

TEST(GenesisMinterTest, TheCapAllowsExactlyTheMaximumSupply) {
    // The one anchor is fixed at 1000000, so the treasury text decides the total: 99000000 reaches
    // the cap of 100000000 exactly, and one more unit in the eighth digit passes it.
    auto inputs = [](const char* treasury) {
        return GenesisInputs("velmora", 1, {GenesisAnchorSpec(key('1'), address('1'), "1000000.00000000")},
                             coins(treasury), std::nullopt, std::nullopt, std::nullopt);
    };
    EXPECT_NO_THROW(GenesisMinter::mintUnsigned(inputs("99000000"), key('9')));
    try {
        GenesisMinter::mintUnsigned(inputs("99000000.00000001"), key('9'));
        // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL() << "cap passed";
    } catch (const std::runtime_error& e) {
        // The whole text is compared, including the cap in its short form 1E+8, so a change in how
        // the maximum is held or printed shows up here.
        EXPECT_STREQ(e.what(), "Genesis cap-invariant violated: allocated 100000000.00000001 > MAX_SUPPLY 1E+8");
    }
}

// Rebuilds the inputs with one difference each time and compares hashes with the base. Everything
// else, such as the date 1000, must stay equal for the comparison to mean anything.
TEST(GenesisMinterTest, WhatEntersTheHashes) {
    const GenesisInputs base = withAllocations();
    const auto u = GenesisMinter::mintUnsigned(base, key('9'));
    // Anchor order enters the genesis payload, not the (sorted) state root.
    const GenesisInputs swapped("velmora", 1000, {base.anchors()[1], base.anchors()[0]}, base.treasury(),
                                base.founder(), base.distribution(), base.devFund());
    const auto s = GenesisMinter::mintUnsigned(swapped, key('9'));
    EXPECT_EQ(s.stateRoot, u.stateRoot);
    // The main hash follows from the state root, date and signer, which a swap of anchors leaves
    // alone.
    EXPECT_EQ(s.mainHash, u.mainHash);
    EXPECT_NE(s.genesisHash, u.genesisHash);
    // The network id enters neither.
    const GenesisInputs otherNet("testnet", 1000, base.anchors(), base.treasury(), base.founder(), base.distribution(),
                                 base.devFund());
    const auto n = GenesisMinter::mintUnsigned(otherNet, key('9'));
    EXPECT_EQ(n.mainHash, u.mainHash);
    EXPECT_EQ(n.genesisHash, u.genesisHash);
    // The signer key does.
    EXPECT_NE(GenesisMinter::mintUnsigned(base, key('8')).mainHash, u.mainHash);
}

// A specification taken from a mint must rebuild to an equal bundle without the secret, since the
// signatures are taken from the specification and verified. After that, single fields are altered
// and the exact refusal is checked.
TEST(GenesisMinterTest, AFileRebuildsOnlyAsMinted) {
    const GenesisBundle minted = GenesisMinter::mint(withAllocations(), kSecret);
    const GenesisSpec& spec = minted.spec();
    const GenesisBundle rebuilt = GenesisMinter::rebuild(spec);
    EXPECT_EQ(rebuilt.spec(), spec);
    EXPECT_EQ(rebuilt.mainBlock().getSignature(), minted.mainBlock().getSignature());
    EXPECT_EQ(rebuilt.genesisBlock().getHash(), minted.genesisBlock().getHash());
    ASSERT_EQ(rebuilt.accountStates().size(), minted.accountStates().size());
    for (std::size_t i = 0; i < minted.accountStates().size(); ++i) {
        EXPECT_EQ(rebuilt.accountStates()[i].getHash(), minted.accountStates()[i].getHash());
    }
    // Amount texts in another spelling rebuild to the same genesis and come back normalised.
    auto anchors = spec.anchors();
    // "1" and "1.00000000" normalise to the same amount before hashing, so the pins still match.
    anchors[0] = anchors[0].withBalance("1");
    EXPECT_EQ(GenesisMinter::rebuild(spec.withAnchors(anchors)).spec(), spec);

    // Leaves out the rebuilt hash that ends the sentence, because it differs from row to row.
    const std::string mainMismatch =
        "genesis.json mainBlock.hash " + spec.mainBlock().hash() + " does not match the hash rebuilt from its inputs ";
    // Each row alters something that enters the main hash: an amount, address or key through the
    // state root, or the date or signer directly. The genesis hash changes with it, yet the
    // message names mainBlock, so the main block must be compared first. The upper-case row shows
    // that the signer key enters as text: another spelling of the same key is another hash.
    const std::vector<std::pair<const char*, GenesisSpec>> mainTampered = {
        {"treasury", spec.withTreasury("11")},
        {"anchor balance", spec.withAnchors({spec.anchors()[0].withBalance("1.5"), spec.anchors()[1]})},
        {"anchor key", spec.withAnchors({spec.anchors()[0].withMasterPublic(key('7')), spec.anchors()[1]})},
        {"anchor wallet", spec.withAnchors({spec.anchors()[0].withWalletAddress(address('7')), spec.anchors()[1]})},
        {"dev fund", spec.withDevFund(GenesisAllocation(address('d'), "6"))},
        {"create date", spec.withCreateDate(1001)},
        {"signer key", spec.withSignerPublicKey(key('9'))},
        {"signer key in upper case", spec.withSignerPublicKey([&] {
             std::string upper = spec.signerPublicKey();
             // toupper is undefined for negative values, hence the cast to unsigned char first.
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }())},
    };
    for (const auto& [name, tampered] : mainTampered) {
        const std::string message = messageOf(tampered);
        // rfind with position 0 tests for a prefix and does not search the rest of the message.
        EXPECT_EQ(message.rfind(mainMismatch, 0), 0u) << name << ": " << message;
        EXPECT_NE(message.find(" \u2014 the file was edited or belongs to another chain"), std::string::npos) << name;
    }

    const auto u = GenesisMinter::mintUnsigned(GenesisInputs::of(spec), spec.signerPublicKey());
    // Swapped anchors keep the main hash, because the state root is sorted, so this edit gets past
    // the main block and is caught at the genesis hash.
    const GenesisInputs swappedInputs = GenesisInputs::of(spec.withAnchors({spec.anchors()[1], spec.anchors()[0]}));
    const auto swapped = GenesisMinter::mintUnsigned(swappedInputs, spec.signerPublicKey());
    EXPECT_EQ(messageOf(spec.withAnchors({spec.anchors()[1], spec.anchors()[0]})),
              "genesis.json genesisBlock.hash " + spec.genesisBlock().hash() +
                  " does not match the hash rebuilt from its inputs " + swapped.genesisHash +
                  " \u2014 the file was edited or belongs to another chain");
    // Here the pin is altered and not the inputs, so the rebuilt hash in the message is the one
    // originally minted.
    EXPECT_EQ(messageOf(spec.withMainBlock(spec.mainBlock().withHash(std::string(64, 'a')))),
              "genesis.json mainBlock.hash " + std::string(64, 'a') +
                  " does not match the hash rebuilt from its "
                  "inputs " +
                  u.mainHash + " \u2014 the file was edited or belongs to another chain");

    const std::string otherSignature = spec.mainBlock().signature();  // valid, but for the other block
    EXPECT_EQ(messageOf(spec.withGenesisBlock(spec.genesisBlock().withSignature(otherSignature))),
              "genesis.json genesisBlock.signature is not a valid signature of " + u.genesisHash + " by " +
                  spec.signerPublicKey());
    // Text that cannot be decoded is reported as an invalid signature, in the same form as a
    // well-formed but wrong one, and no decoding error escapes.
    EXPECT_EQ(
        messageOf(spec.withMainBlock(spec.mainBlock().withSignature("not base64 at all!"))),
        "genesis.json mainBlock.signature is not a valid signature of " + u.mainHash + " by " + spec.signerPublicKey());
    EXPECT_EQ(messageOf(spec.withSpecVersion(2)), "Unsupported genesis specVersion 2 (this node understands 1)");
}

// A usable secret is 64 hex digits in either case with a value from 1 to n - 1. Both ends of the
// range are tried as valid, and 0 and n just outside it as refused.
TEST(GenesisMinterTest, OnlyUsableSignerSecretsSign) {
    EXPECT_TRUE(GenesisMinter::isValidSignerSecret(kSecret));
    EXPECT_TRUE(GenesisMinter::isValidSignerSecret(std::string(63, '0') + "1"));
    const std::string n1 = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140";  // n - 1
    EXPECT_TRUE(GenesisMinter::isValidSignerSecret(n1));
    // After the range cases come one digit too few, one too many, a "0x" prefix that keeps the
    // length at 64 so that the x must be noticed, a final "g", and an empty text.
    const std::string bad[] = {
        std::string(64, '0'),
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",  // n
        std::string(64, 'f'),
        std::string(kSecret).substr(1),
        std::string(kSecret) + "0",
        "0x" + std::string(kSecret).substr(2),
        std::string(kSecret).substr(0, 63) + "g",
        "",
    };
    for (const auto& secret : bad) {
        EXPECT_FALSE(GenesisMinter::isValidSignerSecret(secret)) << secret;
        try {
            GenesisMinter::mint(defaults(), secret);
            // Not fatal, so the remaining secrets are still tried.
            ADD_FAILURE() << "minted with " << secret;
        } catch (const std::invalid_argument& e) {
            // The refusal must not repeat the secret, as messages may end up in logs. The empty
            // text is left out because find reports it at position 0 in any message.
            if (!secret.empty()) {
                EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace velmora
