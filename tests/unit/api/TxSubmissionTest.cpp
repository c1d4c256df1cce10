#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service/block/BlockWorld.h"
#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/TxRequestConverter.h"
#include "velmora/api/TxRequestValidator.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"

namespace velmora::test {
namespace {

// A wallet's submission read, checked and converted as both APIs do, then admitted by the ledger: the
// hash and signature that the wallet made over the converted transaction must pass the intake checks.
class TxSubmissionTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        consensus.setFeeCreateTokenTx(Decimal::of(5));
        consensus.setTokenActivationHeight(0);
        ledger->seed({&keyA(), &keyB(), &userKey()});  // the sender is a validator's wallet: it may create tokens
    }

    // The body's members as a wallet sends them, with the hash and signature it computes over the pending
    // transaction that conversion yields from those members.
    template <class Request>
    std::shared_ptr<UnconfirmedTransaction> submit(const std::string& members) {
        const std::string head = R"({"timestamp":)" + std::to_string(clock().nowMillis()) +
                                 R"(,"nonce":0,"senderAddress":")" + userKey().address() + R"(","senderPublicKey":")" +
                                 userKey().publicHex() + R"(",)" + members;
        Request draftBody = Request::fromJson(Json::parse(head + R"(,"hash":"-","senderSignature":"-"})"));
        auto draft = TxRequestConverter::convert(draftBody);
        Ledger::sign(*draft, userKey(), *ledger->ctx.chainSpec);
        const Request body = Request::fromJson(Json::parse(
            head + R"(,"hash":")" + draft->getHash() + R"(","senderSignature":")" + draft->getSignature() + R"("})"));
        TxRequestValidator::requireValid(body);
        return ledger->ctx.txManager->add(TxRequestConverter::convert(body));
    }

    bool pending(const std::string& hash) { return ledger->ctx.uTransactionRepo->findOneByHash(hash) != nullptr; }
};

TEST_P(TxSubmissionTest, ATransferSignedOverItsConvertedFormIsAdmitted) {
    const auto admitted = submit<TransferTxRequest>(R"("fee":0.01,"amount":2.5,"recipientAddress":")" +
                                                    recipientKey().address() + R"(","data":"rent")");
    ASSERT_NE(admitted, nullptr);
    EXPECT_TRUE(pending(admitted->getHash()));
}

TEST_P(TxSubmissionTest, ATokenCreateWithoutTokenIdIsHashedWithTheEmptyText) {
    const auto admitted =
        submit<TokenTxRequest>(R"("fee":5,"op":0,"symbol":"VLM","name":"Velmora","decimals":2,"cap":1000000)");
    ASSERT_NE(admitted, nullptr);
    const auto* token = dynamic_cast<const UnconfirmedTokenTx*>(admitted.get());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->getTokenId(), "");
    EXPECT_TRUE(pending(admitted->getHash()));
}

VELMORA_INSTANTIATE_DB_TEST(TxSubmissionTest);

}  // namespace
}  // namespace velmora::test
