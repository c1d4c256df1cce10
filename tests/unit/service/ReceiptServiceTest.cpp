/*
 * Checks that receipts can be stored, found again by transaction hash or by block, and verified
 * against their own hash. Storing needs the ledger and its chain lock, so that test runs on the
 * database fixture, while verification works on a receipt alone.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "service/block/BlockWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/service/ReceiptService.h"

namespace velmora::test {
namespace {

class ReceiptServiceTest : public BlockWorld {};

TEST_P(ReceiptServiceTest, StoresAndFindsReceiptsByTransactionAndBlock) {
    ledger->seed();
    auto block = ledger->storeHeader(GENESIS_TS + 15000, keyA());
    auto other = ledger->storeHeader(GENESIS_TS + 30000, keyA());
    Receipt receipt(std::string(64, 'a'), Receipt::generateResult({}));
    receipt.setBlock(block);
    {
        // Held by the caller on purpose: commit must be able to take the lock again on this
        // thread, and its release must not give up the outer hold.
        WriteGuard held(*ledger->ctx.chainLock);  // commit takes the write side again
        ledger->ctx.receiptService->commit(receipt);
        EXPECT_TRUE(ledger->ctx.chainLock->getWriteLock().isHeldByCurrentThread());
    }
    auto found = ledger->ctx.receiptService->byTxHash(std::string(64, 'a'));
    EXPECT_EQ(found->getHash(), receipt.getHash());
    ASSERT_NE(found->getBlock(), nullptr);
    EXPECT_EQ(found->getBlock()->getHeight(), block->getHeight());

    auto byBlocks = ledger->ctx.receiptService->allByBlockIn({block, other});
    ASSERT_EQ(byBlocks.size(), 1u);
    // The second block has no receipt, so a lookup that ignored the block filter would fail here.
    EXPECT_TRUE(ledger->ctx.receiptService->allByBlockIn({other}).empty());
    EXPECT_TRUE(ledger->ctx.receiptService->allByBlockIn({}).empty());

    try {
        ledger->ctx.receiptService->byTxHash("beef");
        FAIL();
    } catch (const NotFoundException& e) {
        EXPECT_STREQ(e.what(), "Receipt for transaction beef not found");
    }
}

TEST(ReceiptVerifyTest, HashMustBeTheLowercaseDigestOfTheContent) {
    Receipt receipt(std::string(64, 'b'), Receipt::generateResult({}));
    EXPECT_TRUE(ReceiptService::verify(receipt));
    // Each change is made on a fresh copy, so that every check sees exactly one difference.
    Receipt changedResult = receipt;
    std::string result = receipt.getResult();
    // Picks a character that differs from the present one whatever it was.
    result[0] = result[0] == '0' ? '1' : '0';
    changedResult.setResult(result);
    EXPECT_FALSE(ReceiptService::verify(changedResult));
    Receipt changedTx = receipt;
    changedTx.setTransactionHash(std::string(63, 'b') + "c");
    EXPECT_FALSE(ReceiptService::verify(changedTx));
    Receipt upper = receipt;
    std::string hash = receipt.getHash();
    for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.setHash(hash);
    // The digest is the same value, but only its lower-case spelling is accepted.
    EXPECT_FALSE(ReceiptService::verify(upper));
}

VELMORA_INSTANTIATE_DB_TEST(ReceiptServiceTest);

}  // namespace
}  // namespace velmora::test
