/*
 * Pins the byte layout that block hashes are computed from, for main blocks and genesis blocks.
 * Both share a preimage of timestamp, height, previous hash text and public key text, followed by
 * a payload that differs by kind: three root texts for a main block, the encoded promoter keys for
 * a genesis block. Block::generateHash must give the same digest from loose values as hashing a
 * block's own bytes(). Hash, signature, id and record lists stay outside the preimage, so a
 * producer can fill in the block, hash it and then sign.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/Block.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/GenesisBlockPayload.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

std::string hex(const Bytes& b) { return ByteUtils::toHexString(b); }
const std::string kPrev(64, 'a');
const std::string kKey = "02" + std::string(64, 'b');

// The hash, signature and public key texts are left empty; the tests vary just the keys and the
// anchor number.
GenesisBlock genesis(std::vector<std::string> keys, int32_t anchors = 1) {
    return GenesisBlock(1000, 5, kPrev, "", "", "", 2, std::move(keys), anchors);
}

TEST(BlockTest, GenesisPayload) {
    // The first number takes 8 bytes and the last argument 4, both big-endian, and the key
    // characters follow. An empty key list therefore gives exactly 12 bytes.
    EXPECT_EQ(hex(GenesisBlockPayload(1, {}, 0).bytes()),
              "0000000000000001"
              "00000000");
    EXPECT_EQ(hex(GenesisBlockPayload(3, {"ab", "c"}, 2).bytes()),
              "0000000000000003"
              "00000002"
              "616263");
    // Keys are not delimited: equal concatenations give equal payloads.
    EXPECT_EQ(GenesisBlockPayload(1, {"ab", "c"}, 1).bytes(), GenesisBlockPayload(1, {"a", "bc"}, 1).bytes());
    // Each key text has 66 characters and is written as text, not as its 33 decoded bytes.
    EXPECT_EQ(GenesisBlockPayload(1, std::vector<std::string>(3, kKey), 3).bytes().size(), 12u + 3 * 66);
    // The key is one character of three UTF-8 bytes, so the payload is 12 + 3 = 15 bytes: lengths
    // count bytes, not characters.
    EXPECT_EQ(GenesisBlockPayload(1, {"\xE2\x82\xAC"}, 0).bytes().size(), 15u);

    EXPECT_EQ(GenesisBlockPayload(1, {"a", "b"}, 1), GenesisBlockPayload(1, {"a", "b"}, 1));
    // Equality compares the key list in order, so it is stricter than comparing the encoded bytes,
    // where {"ab", "c"} and {"a", "bc"} coincide.
    EXPECT_FALSE(GenesisBlockPayload(1, {"a", "b"}, 1) == GenesisBlockPayload(1, {"b", "a"}, 1));
    const GenesisBlock block = genesis({"k1", "k2"}, 1);
    EXPECT_EQ(GenesisBlockPayload::of(block), GenesisBlockPayload(2, {"k1", "k2"}, 1));
    EXPECT_EQ(block.payload(), GenesisBlockPayload::of(block).bytes());
}

TEST(BlockTest, GenesisKeyOrderIsPartOfTheHash) {
    // The two blocks differ in nothing but the order of their keys. Sorting or regrouping the list
    // of an existing block would thus change its hash.
    const GenesisBlock a = genesis({"k1", "k2"});
    const GenesisBlock b = genesis({"k2", "k1"});
    EXPECT_NE(a.payload(), b.payload());
    EXPECT_NE(HashUtils::doubleSha256Hex(a.bytes()), HashUtils::doubleSha256Hex(b.bytes()));
    EXPECT_EQ(a.getPromotersCount(), 2);
}

TEST(BlockTest, GenesisPreimageHasNoKeyBytes) {
    const GenesisBlock block = genesis({"k1"});
    // 1000 is 0x3e8 and the height is 5, each in 8 bytes. The payload follows the previous hash
    // directly, because the empty key text adds no bytes and has no length prefix.
    EXPECT_EQ(hex(block.bytes()),
              "00000000000003e8"
              "0000000000000005" +
                  hex(Bytes(kPrev.begin(), kPrev.end())) + hex(block.payload()));
}

TEST(BlockTest, MainBlockPreimage) {
    const MainBlock block(1000, 6, kPrev, "", "", kKey, std::string(64, '1'), std::string(64, '2'),
                          std::string(64, '3'));
    EXPECT_EQ(block.payload().size(), 192u);
    const Bytes preimage = block.bytes();
    // 8 + 8 + 64 + 66 + 192 = 338: two numbers, the previous hash text, the key text and three
    // roots of 64 characters. The slices below start at the running sums 16, 80 and 146.
    ASSERT_EQ(preimage.size(), 338u);
    // Order: timestamp, height, previous hash text, key text, roots.
    EXPECT_EQ(hex(Bytes(preimage.begin(), preimage.begin() + 16)),
              "00000000000003e8"
              "0000000000000006");
    EXPECT_EQ(std::string(preimage.begin() + 16, preimage.begin() + 80), kPrev);
    EXPECT_EQ(std::string(preimage.begin() + 80, preimage.begin() + 146), kKey);
    EXPECT_EQ(std::string(preimage.begin() + 146, preimage.end()),
              std::string(64, '1') + std::string(64, '2') + std::string(64, '3'));
}

TEST(BlockTest, GenerateHashAgreesWithTheRecordForBothKinds) {
    const MainBlock main(1000, 6, kPrev, "", "", kKey, "t", "s", "r");
    // The static form serves callers that have no block object yet. It takes a finished payload,
    // so payloadOf has to join the roots in the same order as payload() does.
    EXPECT_EQ(Block::generateHash(1000, 6, kPrev, kKey, MainBlock::payloadOf("t", "s", "r")),
              HashUtils::doubleSha256Hex(main.bytes()));
    const GenesisBlock gen = genesis({"k1", "k2"}, 2);
    EXPECT_EQ(Block::generateHash(1000, 5, kPrev, "", GenesisBlockPayload(2, {"k1", "k2"}, 2).bytes()),
              HashUtils::doubleSha256Hex(gen.bytes()));
}

TEST(BlockTest, ConstructedWithoutOptionalsHasNoLists) {
    const MainBlock block(1, 2, "p", "h", "s", "k", "t", "st", "r");
    // The lists are optional, and the getters answer with empty lists when they were not given.
    // carriesRecords is what tells a bare header from a block that was given its lists.
    EXPECT_FALSE(block.carriesRecords());
    EXPECT_EQ(block.getTransactionsCount(), 0);
    EXPECT_EQ(block.getEpochIndex(), std::nullopt);
    EXPECT_TRUE(block.getRewardTxList().empty());
    EXPECT_TRUE(block.getTokenStateList().empty());
    EXPECT_TRUE(block.getReceipts().empty());
    const MainBlock empty;
    EXPECT_EQ(empty.getId(), 0);
    EXPECT_EQ(empty.getHash(), "");
}

TEST(BlockTest, ListsKeepOrderAndKinds) {
    MainBlock block(1, 2, "p", "h", "s", "k", "t", "st", "r");
    // Both kinds of token state share one list, so readers must ask kind() for each entry. The
    // accounts below are given as 0x1 before 0x0 to show that nothing is sorted.
    block.setTokenStateList({std::make_shared<TokenBalanceState>("t", "h", BigInt(1)),
                             std::make_shared<TokenState>("t", "S", "N", 0, BigInt(1), BigInt(1), "i")});
    block.setAccountStateList({std::make_shared<AccountState>("0x1"), std::make_shared<AccountState>("0x0")});
    block.setEpochIndex(4);
    EXPECT_TRUE(block.carriesRecords());
    EXPECT_EQ(block.getTokenStateList()[0]->kind(), StateKind::TOKEN_BALANCE);
    EXPECT_EQ(block.getTokenStateList()[1]->kind(), StateKind::TOKEN);
    EXPECT_EQ(block.getAccountStateList()[0]->getAddress(), "0x1");

    // The copy loses the lists and the epoch index but keeps the same preimage. Records influence
    // the hash only through the root texts, so a header alone is enough to recompute it.
    const MainBlock header = block.headerCopy();
    EXPECT_FALSE(header.carriesRecords());
    EXPECT_EQ(header.getEpochIndex(), std::nullopt);
    EXPECT_EQ(header.bytes(), block.bytes());
}

TEST(BlockTest, ProducerSignsTheDigestBytes) {
    const Bytes privateKey(32, 0x33);
    const ECKey key(privateKey);
    const std::string publicKey = ByteUtils::toHexString(key.getPublic());
    MainBlock block(1000, 6, kPrev, "", "", publicKey, "t", "s", "r");
    // The hash has to be set before signing, since the signature is made over the 32 bytes decoded
    // from this hex text. Changing a preimage field afterwards would leave both stale.
    block.setHash(HashUtils::doubleSha256Hex(block.bytes()));
    block.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(block.getHash()), privateKey));
    EXPECT_TRUE(SignatureUtils::verify(ByteUtils::fromHexString(block.getHash()), block.getSignature(),
                                       ByteUtils::fromHexString(block.getPublicKey())));
    // Neither hash nor signature is part of the preimage.
    EXPECT_EQ(HashUtils::doubleSha256Hex(block.bytes()), block.getHash());
}

TEST(BlockTest, MainAndGenesisBlocksWithOneIdAreNotEqual) {
    MainBlock main(1, 2, "p", "h", "s", "k", "t", "st", "r");
    GenesisBlock gen = genesis({});
    // Equal ids alone are not enough, because the kind is compared as well. The copy below keeps
    // the id and the kind, and so it equals its source.
    main.setId(3);
    gen.setId(3);
    EXPECT_FALSE(main.equals(gen));
    MainBlock copy = main;
    EXPECT_TRUE(copy.equals(main));
}

}  // namespace
}  // namespace velmora
