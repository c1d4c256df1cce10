#pragma once

#include "velmora/service/transaction/confirmed/TxService.h"
#include "velmora/util/BigInt.h"

namespace velmora {

class TokenBalanceStateService;
class TokenStateService;
class TokenTransactionRepo;
class TokenTx;

// Token operations: apply against the working set (rights and limits checked again there), store, query.
class TokenTxService : public TxService {
public:
    TokenTxService(const TokenTransactionRepo& repository, TokenStateService& tokenStateService,
                   TokenBalanceStateService& tokenBalanceStateService, const UTransactionRepo& uTransactionRepo,
                   StateManager& stateManager, const ConsensusProperties& consensus);

    // Nonce step, the operation with its line (data "<OP>:<token id>"), then the fee in coin with its split.
    ReceiptPtr process(const TokenTx& tx, const std::string& promoterWallet);
    TxPtr commit(const std::shared_ptr<TokenTx>& tx, const Receipt* receipt = nullptr) const;

    Page<TxPtr> findByTokenId(const std::string& tokenId, const AppPageRequest& pageRequest) const;

private:
    static ReceiptResult tokenResult(const std::string& from, const std::string& to, const BigInt& quantity,
                                     const std::string& tokenId, const std::string& operation);

    const TokenTransactionRepo& tokenRepo_;
    TokenStateService& tokenStateService_;
    TokenBalanceStateService& tokenBalanceStateService_;
};

}  // namespace velmora
