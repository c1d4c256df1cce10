/*
 * Builds sample blocks for tests and stores chains of them. The two sample functions return
 * unsaved blocks with fixed, hand-picked values, varied by height and tag. storeChain instead
 * saves minimal blocks through the two repositories and links them by computing both a block's own
 * hash and its predecessor's from the height alone, using storedBlockHash.
 */
#include "support/LedgerSamples.h"

#include "velmora/entity/Receipt.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/util/Decimal.h"

namespace velmora::test {

std::shared_ptr<MainBlock> fullMainBlock(int64_t height, const std::string& tag) {
    // Height 5 with tag "a" gives "a5", hence "hasha5" and "preva5". The previous hash is built
    // from the block's own height, so two of these blocks in a row do not link up.
    const std::string h = tag + std::to_string(height);
    auto block = std::make_shared<MainBlock>(1'700'000'000'000 + height, height, "prev" + h, "hash" + h, "sig" + h,
                                             "pub" + tag, "txroot" + h, "stateroot" + h, "receiptroot" + h);
    const Decimal fee = Decimal::parse("0.00100000");
    // "0E-8" is a zero that carries eight decimal places, so it shows whether the scale of a zero
    // survives.
    block->setRewardTxList({std::make_shared<RewardTx>(11, Decimal::parse("0E-8"), "0xtreasury", "rw" + h, "s", "pk",
                                                       Decimal::parse("2.50000000"), "0xproducer" + tag)});
    block->setPromoterTxList({std::make_shared<PromoterTx>(12, fee, "0xwallet", "pr" + h, "s", "pk", "node" + h,
                                                           Decimal::parse("1000.00000000"))});
    block->setExitPromoterTxList(
        {std::make_shared<ExitPromoterTx>(13, fee, "0xwallet", "ex" + h, "s", "pk", "old" + h)});
    // The first amount has the digits of the largest signed 64-bit integer, 9223372036854775807,
    // with eight of them after the point; the second is the smallest step at that scale. The
    // second transfer also leaves out the recipient and the data.
    block->setTransferTxList(
        {std::make_shared<TransferTx>(14, fee, "0xalice", "tr1" + h, "s", "pk", Decimal::parse("92233720368.54775807"),
                                      std::string("0xbob"), std::string("memo")),
         std::make_shared<TransferTx>(15, fee, "0xalice", "tr2" + h, "s", "pk", Decimal::parse("0.00000001"),
                                      std::nullopt, std::nullopt)});
    block->setSlashingTxList({std::make_shared<SlashingTx>(16, Decimal::parse("0E-8"), "0xnode", "sl" + h, "s", "pk",
                                                           "offender", 77, 2, "ha", "sa", "hb", "sb")});
    auto promoter = std::make_shared<PromoterState>("node" + h, "0xwallet", 5, "ph" + h);
    promoter->setSlashedOffenses(std::string("[1,2]"));
    promoter->setBanned(true);
    block->setPromoterStateList({promoter});
    // Bob comes before Alice, so a reader that sorts by address returns a different order.
    block->setAccountStateList({std::make_shared<AccountState>("0xbob", Decimal::parse("9.10000000"), 3, "ah1" + h),
                                std::make_shared<AccountState>("0xalice", Decimal::parse("0E-8"), 4, "ah2" + h)});
    block->setReceipts({std::make_shared<Receipt>("tr1" + h, std::string(512, '0'), "rc1" + h),
                        std::make_shared<Receipt>("tr2" + h, std::string(512, '0'), "rc2" + h)});
    // With 39 digits this is far beyond a 64-bit integer, so it has to pass through storage as a
    // big number.
    const BigInt big("123456789012345678901234567890123456789");
    // One entry fills the last three optional fields and the other leaves them all out.
    block->setTokenTxList({std::make_shared<TokenTx>(17, fee, "0xissuer", "tk" + h, "s", "pk", 1, "tok" + tag, "TOK",
                                                     "Token", 18, big, BigInt(5), std::string("0xbob")),
                           std::make_shared<TokenTx>(18, fee, "0xissuer", "tk2" + h, "s", "pk", 5, "tok" + tag, "TOK",
                                                     "Token", 18, std::nullopt, std::nullopt, std::nullopt)});
    // The list mixes two state types, with the balance ahead of the token it belongs to.
    block->setTokenStateList(
        {std::make_shared<TokenBalanceState>("tok" + tag, "0xbob", BigInt(5), "tb" + h),
         std::make_shared<TokenState>("tok" + tag, "TOK", "Token", 18, big, BigInt(5), "0xissuer", "ts" + h)});
    // Set by hand to match the lists: one reward, one promoter, one exit, two transfers, one
    // slashing and two token transactions. Adding a transaction above means changing this number.
    block->setTransactionsCount(8);
    block->setEpochIndex(3);
    return block;
}

// The hashes depend on the tag and not on the height, so samples that must differ in hash need
// different tags.
std::shared_ptr<GenesisBlock> sampleGenesisBlock(int64_t height, int64_t epochIndex, const std::string& tag) {
    return std::make_shared<GenesisBlock>(
        1'600'000'000'000 + height, height, "gprev" + tag, "ghash" + tag, "", "", epochIndex,
        std::vector<std::string>{"zz-anchor" + tag, "aa-anchor" + tag, "mm-node" + tag}, 2);
}

std::string storedBlockHash(int64_t height) {
    std::string digits = "block" + std::to_string(height);
    // "block" and the longest 64-bit height come to 25 characters at most, so the subtraction
    // cannot wrap around.
    return digits + std::string(64 - digits.size(), '0');
}

// With kinds "GMM", first height 1 and first epoch 1, this saves a genesis block of epoch 1 at
// height 1 and main blocks at heights 2 and 3, and returns the hashes of the last two. The first
// block names a predecessor at height 0 that is not stored here.
std::vector<std::string> storeChain(const MainBlockRepo& mainBlocks, const GenesisBlockRepo& genesisBlocks,
                                    int64_t firstHeight, const std::string& kinds, int64_t firstEpoch) {
    std::vector<std::string> hashes;
    int64_t height = firstHeight;
    int64_t epoch = firstEpoch;
    for (const char kind : kinds) {
        const std::string hash = storedBlockHash(height);
        const std::string previous = storedBlockHash(height - 1);
        // A character other than 'G' gives a main block. The epoch moves on just for genesis
        // blocks, the height for both kinds.
        if (kind == 'G') {
            GenesisBlock g(1'600'000'000'000 + height, height, previous, hash, "", "", epoch++, {"k"}, 1);
            genesisBlocks.save(g);
        } else {
            MainBlock m(1'600'000'000'000 + height, height, previous, hash, "s", "pk", "tr", "sr", "rr");
            mainBlocks.save(m);
            hashes.push_back(hash);
        }
        ++height;
    }
    return hashes;
}

}  // namespace velmora::test
