/*
 * Executes token operations and charges their fee in coin. process steps the sender's nonce, runs
 * one branch of the switch, which changes token supply, cap or balances and appends one line, then
 * debits the fee and splits it through the base class. Token definitions and token balances live
 * in two separate services, so a branch that changes supply has to update both. A failed check
 * throws, and the fee is then not reached.
 */
#include "velmora/service/transaction/confirmed/TokenTxService.h"

#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/TokenTransactionRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/util/TokenOp.h"

namespace velmora {

namespace {

// The block rules keep incomplete operations out; should one reach execution it fails the block, never the node.
const BigInt& need(const std::optional<BigInt>& value, const char* field) {
    // The returned reference points into the optional passed in, so that optional must outlive its
    // use.
    if (!value) throw ValidationException(std::string("Token transaction lacks its ") + field);
    return *value;
}

}  // namespace

// The same repository goes to the base for the common queries and is kept here under its own type
// for findByTokenId. The services are held by reference and must outlive this object.
TokenTxService::TokenTxService(const TokenTransactionRepo& repository, TokenStateService& tokenStateService,
                               TokenBalanceStateService& tokenBalanceStateService,
                               const UTransactionRepo& uTransactionRepo, StateManager& stateManager,
                               const ConsensusProperties& consensus)
    : TxService(repository, uTransactionRepo, stateManager, consensus),
      tokenRepo_(repository),
      tokenStateService_(tokenStateService),
      tokenBalanceStateService_(tokenBalanceStateService) {}

ReceiptResult TokenTxService::tokenResult(const std::string& from, const std::string& to, const BigInt& quantity,
                                          const std::string& tokenId, const std::string& operation) {
    // The quantity is recorded with scale 0, as the raw integer: 500 stays 500 whatever decimals
    // the token declares.
    return ReceiptResult(from, to, Decimal(quantity, 0), operation + ":" + tokenId);
}

TxService::ReceiptPtr TokenTxService::process(const TokenTx& tx, const std::string& promoterWallet) {
    const std::string& sender = tx.getSenderAddress();
    const std::string& tokenId = tx.getTokenId();
    // The nonce moves before any check of the operation, and a later throw does not undo it here.
    stateManager_.applyNonce(sender, tx.getNonce());
    Lines lines;
    const int8_t op = tx.getOp();
    // Called only by the branches that need an existing token; CREATE leaves it out because its
    // token does not exist yet.
    auto knownToken = [&] {
        auto token = tokenStateService_.current(tokenId);
        if (!token) throw ValidationException("Unknown token " + tokenId);
        return token;
    };
    switch (op) {
        case TokenOp::CREATE: {
            if (!stateManager_.isValidatorWallet(sender))
                throw ValidationException("Only validators can create tokens");
            // The amount is optional for CREATE, unlike the cap. With a cap of 1000 and no amount,
            // the token starts with supply 0, no balance is credited and the line carries quantity
            // 0.
            const BigInt initialSupply = tx.getAmount().value_or(BigInt(0));
            // The new token takes the transaction's hash as its id, so the transaction's own token
            // id field plays no part in this branch.
            const std::string& id = tx.getHash();
            tokenStateService_.create(id, tx.getSymbol(), tx.getName(), tx.getDecimals(), need(tx.getCap(), "cap"),
                                      initialSupply, sender);
            if (initialSupply > 0) tokenBalanceStateService_.credit(id, sender, initialSupply);
            lines.push_back(tokenResult(sender, sender, initialSupply, id, "CREATE"));
            break;
        }
        case TokenOp::MINT: {
            const auto token = knownToken();
            if (token->getIssuer() != sender) throw ValidationException("Only the token issuer can mint");
            const BigInt& amount = need(tx.getAmount(), "amount");
            // Supply and the issuer's balance rise by the same amount, which keeps the supply in
            // step with the balances held.
            tokenStateService_.addSupply(tokenId, amount);
            tokenBalanceStateService_.credit(tokenId, sender, amount);
            lines.push_back(tokenResult(sender, sender, amount, tokenId, "MINT"));
            break;
        }
        case TokenOp::BURN: {
            const auto token = knownToken();
            if (token->getIssuer() != sender) throw ValidationException("Only the token issuer can burn");
            const BigInt& amount = need(tx.getAmount(), "amount");
            // Burning takes from the issuer's own balance only. Burning 30 of a supply of 100
            // debits the issuer by 30 and passes -30 to addSupply, leaving 70, while the line
            // shows a positive 30.
            tokenBalanceStateService_.debit(tokenId, sender, amount);
            tokenStateService_.addSupply(tokenId, -amount);
            lines.push_back(tokenResult(sender, sender, amount, tokenId, "BURN"));
            break;
        }
        case TokenOp::SETCAP: {
            const auto token = knownToken();
            if (token->getIssuer() != sender) throw ValidationException("Only the token issuer can change the cap");
            const BigInt& cap = need(tx.getCap(), "cap");
            tokenStateService_.setCap(tokenId, cap);
            // The quantity of this line is the new cap; no tokens move.
            lines.push_back(tokenResult(sender, sender, cap, tokenId, "SETCAP"));
            break;
        }
        case TokenOp::TRANSFER: {
            // Called only for its throw on an unknown token. The issuer is not compared, since any
            // holder may transfer.
            knownToken();
            const BigInt& amount = need(tx.getAmount(), "amount");
            if (!tx.getRecipient()) throw ValidationException("Token transaction lacks its recipient");
            const std::string& recipient = *tx.getRecipient();
            // Debit and credit match, so a transfer leaves the supply alone.
            tokenBalanceStateService_.debit(tokenId, sender, amount);
            tokenBalanceStateService_.credit(tokenId, recipient, amount);
            lines.push_back(tokenResult(sender, recipient, amount, tokenId, "TRANSFER"));
            break;
        }
        default:
            throw ValidationException("Unknown token op " + std::to_string(static_cast<int>(op)));
    }
    // The sender pays the whole fee here and distributeFee hands it out again. With a fee of 1 and
    // a share of 2000 basis points, the treasury gets 0.2 and the producer 0.8.
    stateManager_.updateWalletBalanceByAddress(sender, tx.getFee().negate());
    const Decimal producerPart = distributeFee(sender, promoterWallet, tx.getFee(), lines);
    lines.emplace_back(sender, promoterWallet, producerPart);
    return receipt(tx.getHash(), lines);
}

// The receipt argument is ignored. Passing true makes store remove a pending twin while it saves
// the confirmed record.
TxService::TxPtr TokenTxService::commit(const std::shared_ptr<TokenTx>& tx, const Receipt*) const {
    return store(tx, true);
}

Page<TxService::TxPtr> TokenTxService::findByTokenId(const std::string& tokenId,
                                                     const AppPageRequest& pageRequest) const {
    return tokenRepo_.findByTokenId(tokenId, pageRequest);
}

}  // namespace velmora
