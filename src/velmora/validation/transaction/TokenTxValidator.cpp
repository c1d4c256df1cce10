/*
 * Judges a token operation in two stages: first its own fields, then what committed ledger state
 * allows. Each stage is a pipeline, an ordered list of closures built here and run later, and the
 * first closure to throw decides the refusal. checkNew() joins the stages in that order, so the
 * state rules meet fields whose shape has already passed. Refusals of the second stage are marked
 * as resting on local state; those of the first are not.
 */
#include "velmora/validation/transaction/TokenTxValidator.h"

#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/Constants.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/ValidationPorts.h"
#include "velmora/validation/transaction/AddressPattern.h"
#include "velmora/validation/transaction/TextRules.h"

namespace velmora {

namespace {

// Both limits count UTF-16 code units, so a symbol of six characters beyond U+FFFF already fills
// the 12.
constexpr std::size_t kMaxSymbolUnits = 12;
constexpr std::size_t kMaxNameUnits = 40;

// Token quantities are stored with at most 39 digits.
const BigInt& storableLimit() {
    // Built once, on first use, then shared. The loop multiplies 1 by ten 39 times, giving 10^39,
    // the smallest number with 40 digits; callers therefore refuse with >= and the largest
    // quantity let through is 10^39 - 1.
    static const BigInt limit = [] {
        BigInt v = 1;
        for (int i = 0; i < 39; ++i) v *= 10;
        return v;
    }();
    return limit;
}

// The result refers into the optional passed in, so it is valid only as long as that optional
// lives.
const BigInt& requiredValue(const std::optional<BigInt>& value, const char* message) {
    if (!value) throw ValidationException(message);
    return *value;
}

void tokenIdRequired(const TokenTx& tx) {
    if (TextRules::isBlankOrSpaceSeparator(tx.getTokenId())) throw ValidationException("tokenId is required");
}

// Shared by MINT, BURN and TRANSFER. An absent amount is refused here, unlike in CREATE, where it
// means zero.
void positiveAmount(const TokenTx& tx) {
    const BigInt& amount = requiredValue(tx.getAmount(), "amount is required");
    if (amount < 1) throw ValidationException("amount must be positive");
    if (amount >= storableLimit()) throw ValidationException("amount must be less than 10^39");
}

void structure(const TokenTx& tx) {
    switch (tx.getOp()) {
        case TokenOp::CREATE: {
            // The blank test is what refuses an empty symbol: its length of 0 would pass the upper
            // limit.
            if (TextRules::isBlankOrSpaceSeparator(tx.getSymbol()) ||
                TextRules::utf16Length(tx.getSymbol()) > kMaxSymbolUnits) {
                throw ValidationException("Token symbol must be 1..12 characters");
            }
            if (TextRules::isBlankOrSpaceSeparator(tx.getName()) ||
                TextRules::utf16Length(tx.getName()) > kMaxNameUnits) {
                throw ValidationException("Token name must be 1..40 characters");
            }
            if (tx.getDecimals() < 0 || tx.getDecimals() > 18) throw ValidationException("decimals must be 0..18");
            const BigInt& cap = requiredValue(tx.getCap(), "cap is required for CREATE");
            if (cap < 1) throw ValidationException("cap must be positive");
            if (cap >= storableLimit()) throw ValidationException("cap must be less than 10^39");
            // For CREATE the amount is the initial supply, and leaving it out means 0. It needs no
            // storable limit of its own: it may not exceed the cap, which was just found to be
            // below 10^39. With a cap of 1000, a supply of 1000 passes and 1001 is refused.
            const BigInt initialSupply = tx.getAmount().value_or(BigInt(0));
            if (initialSupply < 0) throw ValidationException("initial supply cannot be negative");
            if (initialSupply > cap) throw ValidationException("initial supply exceeds cap");
            return;
        }
        case TokenOp::MINT:
        case TokenOp::BURN:
            tokenIdRequired(tx);
            positiveAmount(tx);
            return;
        case TokenOp::SETCAP: {
            tokenIdRequired(tx);
            const BigInt& cap = requiredValue(tx.getCap(), "cap is required");
            // A cap of 0 passes here, while CREATE needs at least 1. At intake newTokenRules()
            // also compares it with the minted supply, so 0 fits only a token with nothing minted.
            if (cap < 0) throw ValidationException("cap cannot be negative");
            if (cap >= storableLimit()) throw ValidationException("cap must be less than 10^39");
            return;
        }
        case TokenOp::TRANSFER:
            tokenIdRequired(tx);
            positiveAmount(tx);
            if (!tx.getRecipient()) throw ValidationException("recipient is required");
            if (!AddressPattern::matches(*tx.getRecipient())) throw ValidationException("invalid recipient address");
            return;
        default:
            throw ValidationException("Unknown token op " + std::to_string(static_cast<int>(tx.getOp())));
    }
}

}  // namespace

// The order matters: the signature covers only the hash text, so checkHash() must first tie that
// text to the transaction's contents. The sender check then ties the address to the key that
// signed.
TransactionValidationPipeline TokenTxValidator::check() const {
    return TransactionValidationPipeline({checkHash(), checkScale(), checkSignatureUnlessAdmitted(),
                                          checkSenderAddress(), checkTokenFee(), checkStructure()});
}

TransactionValidationPipeline TokenTxValidator::checkNew(const Decimal& unconfirmedBalance,
                                                         int64_t expectedNonce) const {
    return joined(check(), checkNewAtState(unconfirmedBalance, expectedNonce));
}

TransactionValidationPipeline TokenTxValidator::checkNewAhead() const { return check(); }

// The nonce and pending balance are fixed when the list is built, so a list kept while either
// changes judges by old values. The ledger is read when the list runs.
TransactionValidationPipeline TokenTxValidator::checkNewAtState(const Decimal& unconfirmedBalance,
                                                                int64_t expectedNonce) const {
    return TransactionValidationPipeline(
        {onLocalState(checkTimestampAtIntake()), onLocalState(checkNonce(expectedNonce)),
         onLocalState(checkActualBalance(unconfirmedBalance)), onLocalState(checkNewTokenRules())});
}

// The closure keeps a pointer to this validator and reads the creation fee through it at each run,
// so the validator must outlive every pipeline holding it.
CheckFunction TokenTxValidator::checkTokenFee() const {
    return [this](const Transaction& t) {
        const auto& tx = dynamic_cast<const TokenTx&>(t);
        if (tx.getOp() == TokenOp::CREATE) {
            if (tx.getFee().doubleValue() != consensus_.getFeeCreateTokenTx().doubleValue()) {
                throw ValidationException("Token creation fee should be " +
                                          consensus_.getFeeCreateTokenTx().toPlainString());
            }
        } else if (tx.getFee().doubleValue() < Constants::getMINIMUM_FEE().doubleValue()) {
            throw ValidationException("Fee below the minimum " + Constants::getMINIMUM_FEE().toPlainString());
        }
    };
}

CheckFunction TokenTxValidator::checkStructure() {
    // A transaction of another kind makes the reference cast throw std::bad_cast, which is not a
    // ValidationException, so verify() does not turn it into false.
    return [](const Transaction& t) { structure(dynamic_cast<const TokenTx&>(t)); };
}

CheckFunction TokenTxValidator::checkNewTokenRules() const {
    return [this](const Transaction& t) { newTokenRules(dynamic_cast<const TokenTx&>(t)); };
}

void TokenTxValidator::newTokenRules(const TokenTx& tx) const {
    // Looks the token up and refuses an unknown id, so the callers below can use the result
    // without a null test.
    const auto storedToken = [&] {
        auto token = ledger().token(tx.getTokenId());
        if (!token) throw ValidationException("Unknown token " + tx.getTokenId());
        return token;
    };
    const auto heldBalance = [&] { return ledger().tokenBalance(tx.getTokenId(), tx.getSenderAddress()); };
    switch (tx.getOp()) {
        case TokenOp::CREATE:
            if (!ledger().isValidatorWallet(tx.getSenderAddress())) {
                throw ValidationException("Only a validator can create a token");
            }
            return;
        case TokenOp::MINT: {
            auto token = storedToken();
            if (token->getIssuer() != tx.getSenderAddress())
                throw ValidationException("Only the token issuer can mint");
            // Reaching the cap exactly is allowed: with 900 minted and a cap of 1000, minting 100
            // passes and 101 is refused. The amount is required again because checkNewAtState()
            // can be run without the structure check.
            if (token->getTotalSupply() + requiredValue(tx.getAmount(), "amount is required") > token->getCap()) {
                throw ValidationException("Mint would exceed the cap");
            }
            return;
        }
        case TokenOp::BURN: {
            auto token = storedToken();
            if (token->getIssuer() != tx.getSenderAddress())
                throw ValidationException("Only the token issuer can burn");
            // Being the issuer is not enough: the amount must be covered by the issuer's own
            // holding, not by the total supply.
            if (heldBalance() < requiredValue(tx.getAmount(), "amount is required")) {
                throw ValidationException("Insufficient token balance to burn");
            }
            return;
        }
        case TokenOp::SETCAP: {
            auto token = storedToken();
            if (token->getIssuer() != tx.getSenderAddress()) {
                throw ValidationException("Only the token issuer can set the cap");
            }
            // The cap may drop to the minted supply but not under it: with 500 minted, 500 passes
            // and 499 is refused.
            if (requiredValue(tx.getCap(), "cap is required") < token->getTotalSupply()) {
                throw ValidationException("Cap below the minted supply");
            }
            return;
        }
        case TokenOp::TRANSFER:
            // Called only for its refusal of an unknown token, before the balance is asked for.
            // Any holder may transfer, so the issuer is not compared.
            storedToken();
            if (heldBalance() < requiredValue(tx.getAmount(), "amount is required")) {
                throw ValidationException("Insufficient token balance");
            }
            return;
        // An unknown operation passes here; structure() is the check that refuses it.
        default:
            return;
    }
}

}  // namespace velmora
