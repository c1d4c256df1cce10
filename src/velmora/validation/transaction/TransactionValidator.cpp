/*
 * Supplies the checks that the kind validators put together into pipelines, and shares out the
 * signature work for groups of transactions. Each factory returns a closure that accepts by
 * returning and refuses by throwing ValidationException. The signature checks first ask the
 * innermost SignatureVerdicts scope open on their thread, which verifies its whole group on the
 * first question, and verify on their own when it has no answer. Scopes form a chain through a
 * thread-local pointer, so they must be closed on the thread that opened them, in reverse order.
 */
#include "velmora/validation/transaction/TransactionValidator.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "velmora/core/VerificationPool.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TxTimestampRule.h"
#include "velmora/validation/ValidationPorts.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"

namespace velmora {

namespace {

constexpr int32_t kMaxCoinScale = 8;

std::shared_ptr<spdlog::logger> loggerNamed(const std::string& name) { return Loggers::get(name); }

// The cost the balance rule compares; slashing reports and rewards pass it without a comparison.
std::optional<Decimal> coinCost(const ValidationLedger& ledger, const Transaction& tx) {
    // An empty result means there is nothing to compare, which differs from a cost of zero: a zero
    // cost would still be refused against a negative available balance.
    if (tx.kind() == TransactionKind::SLASHING || tx.kind() == TransactionKind::REWARD) return std::nullopt;
    return ledger.costOf(tx);
}

// The pointers lead into the transaction itself, so they must not be kept beyond its life. Kinds
// without a case of their own contribute only their fee; a new kind that carries a coin amount
// needs a case here, or checkScale() will not see that amount.
std::vector<const Decimal*> coinValues(const Transaction& tx) {
    std::vector<const Decimal*> values{&tx.getFee()};
    switch (tx.kind()) {
        case TransactionKind::TRANSFER:
            values.push_back(&dynamic_cast<const TransferTx&>(tx).getAmount());
            break;
        case TransactionKind::PROMOTER:
            values.push_back(&dynamic_cast<const PromoterTx&>(tx).getAmount());
            break;
        case TransactionKind::REWARD:
            values.push_back(&dynamic_cast<const RewardTx&>(tx).getReward());
            break;
        default:
            break;
    }
    return values;
}

}  // namespace

TransactionValidator::TransactionValidator(const Collaborators& collaborators, const std::string& loggerName)
    : c_(collaborators), logger_(loggerNamed(loggerName)) {}

CheckFunction TransactionValidator::checkHash() const {
    // Binds the chain spec itself, not this validator. The spec takes part in the bytes that are
    // hashed, so the same fields can hash differently under another chain's spec.
    return [&chainSpec = c_.chainSpec](const Transaction& tx) {
        std::string computed;
        try {
            computed = ByteUtils::toHexString(HashUtils::doubleSha256(tx.bytes(chainSpec)));
        } catch (const ArithmeticException&) {
            throw ValidationException("Incorrect hash", ExceptionType::INCORRECT_HASH);
        }
        if (computed != tx.getHash()) throw ValidationException("Incorrect hash", ExceptionType::INCORRECT_HASH);
    };
}

namespace {

bool signatureHolds(const std::string& hash, const std::string& signature, const std::string& publicKey) {
    try {
        return SignatureUtils::verify(ByteUtils::fromHexString(hash), signature, ByteUtils::fromHexString(publicKey));
    } catch (const std::invalid_argument&) {
        return false;  // not Base64: as wrong as any other bad signature
    }
}

// Head of the chain of open scopes, linked through outer_. Being per thread, it is not visible to
// the pool's helper threads, so scopes are consulted only on the thread that opened them.
thread_local SignatureVerdicts* tlsVerdicts = nullptr;  // NOLINT: the scope open on this thread
// Each helping thread gets at least this many transactions: handing a few checks over costs more than doing them.
constexpr std::size_t kPerThread = 8;
}  // namespace

// The scope keeps pointers, not copies, so the transactions must stay alive and in place while it
// is open. verdicts_ takes its size from the member txs_, which is declared earlier and so already
// filled; every verdict starts as unknown.
SignatureVerdicts::SignatureVerdicts(VerificationPool& pool, const AdmittedSignatures* admitted,
                                     std::vector<const Transaction*> txs)
    : pool_(pool), admitted_(admitted), txs_(std::move(txs)), verdicts_(txs_.size(), -1), outer_(tlsVerdicts) {
    byAddress_.reserve(txs_.size());
    for (std::size_t i = 0; i < txs_.size(); ++i) byAddress_.emplace_back(txs_[i], i);
    // std::less gives a total order even for pointers to unrelated objects, which a plain < does
    // not promise. indexOf() must search with the same order.
    std::sort(byAddress_.begin(), byAddress_.end(),
              [](const auto& a, const auto& b) { return std::less<const Transaction*>()(a.first, b.first); });
    tlsVerdicts = this;
}

// Puts the enclosing scope back. Closing an outer scope before an inner one would leave the thread
// pointing at a destroyed scope.
SignatureVerdicts::~SignatureVerdicts() { tlsVerdicts = outer_; }

// Binary search by object identity: an equal copy of a covered transaction lives at another
// address and is not found.
std::optional<std::size_t> SignatureVerdicts::indexOf(const Transaction& tx) const {
    const auto at = std::lower_bound(
        byAddress_.begin(), byAddress_.end(), &tx,
        [](const auto& entry, const Transaction* key) { return std::less<const Transaction*>()(entry.first, key); });
    if (at == byAddress_.end() || at->first != &tx) return std::nullopt;
    return at->second;
}

// Walks outwards and takes the first definite verdict. A scope that has not worked yet is passed
// over rather than set to work, and an unknown verdict lets the search go on to the next scope.
std::optional<bool> SignatureVerdicts::knownOutside(const Transaction& tx) const {
    for (const SignatureVerdicts* scope = outer_; scope != nullptr; scope = scope->outer_) {
        if (!scope->worked_) continue;
        const auto at = scope->indexOf(tx);
        if (at && scope->verdicts_[*at] >= 0) return scope->verdicts_[*at] == 1;
    }
    return std::nullopt;
}

void SignatureVerdicts::workOut() {
    if (!worked_) work();
}

void SignatureVerdicts::work() {
    // Set before the work starts, so the work is tried only once, even if it fails part-way;
    // verdicts not reached stay at -1.
    worked_ = true;
    // A check that throws leaves its verdict unknown: the signature check itself verifies it and meets the
    // failure there.
    // Those an enclosing scope has worked out, or admitted here before, hold as they did then; only the rest go
    // to the pool.
    std::vector<std::size_t> unknown;
    unknown.reserve(txs_.size());
    for (std::size_t i = 0; i < txs_.size(); ++i) {
        if (const auto known = knownOutside(*txs_[i])) {
            // A negative verdict is taken over as well, so a signature already found bad is not
            // verified a second time.
            verdicts_[i] = *known ? 1 : 0;
        } else if (admitted_ != nullptr && admitted_->holds(*txs_[i])) {
            verdicts_[i] = 1;
        } else {
            unknown.push_back(i);
        }
    }
    // Each call writes one element of its own, which several threads may do at once in a vector of
    // signed char, though not in a vector<bool>. The closure refers to the local list of unknowns,
    // so the call must not return before all of them are done.
    pool_.forEach(unknown.size(), kPerThread, [this, &unknown](std::size_t k) {
        const Transaction& tx = *txs_[unknown[k]];
        verdicts_[unknown[k]] = signatureHolds(tx.getHash(), tx.getSignature(), tx.getPublicKey()) ? 1 : 0;
    });
}

// No answer means "verify it yourself", not "bad". It comes back when no scope is open, when the
// innermost one does not cover the transaction, even if an outer one does, or when the verdict
// stayed unknown.
std::optional<bool> SignatureVerdicts::of(const Transaction& tx) {
    SignatureVerdicts* scope = tlsVerdicts;
    if (scope == nullptr) return std::nullopt;
    const auto at = scope->indexOf(tx);
    if (!at) return std::nullopt;
    // Coverage is tested first, so a question about a foreign transaction does not set off the
    // group's work.
    if (!scope->worked_) scope->work();
    const signed char verdict = scope->verdicts_[*at];
    if (verdict < 0) return std::nullopt;
    return verdict == 1;
}

CheckFunction TransactionValidator::checkSignature() {
    return [](const Transaction& tx) {
        const auto known = SignatureVerdicts::of(tx);
        if (!(known ? *known : signatureHolds(tx.getHash(), tx.getSignature(), tx.getPublicKey()))) {
            throw ValidationException("Incorrect signature", ExceptionType::INCORRECT_SIGNATURE);
        }
    };
}

void TransactionValidator::recordAdmitted(const Transaction& tx) const { c_.admittedSignatures.record(tx); }

CheckFunction TransactionValidator::checkSignatureUnlessAdmitted() const {
    return [&admitted = c_.admittedSignatures](const Transaction& tx) {
        const auto known = SignatureVerdicts::of(tx);
        // A scope's verdict is final, even a negative one. Without one, the admitted signatures
        // are asked first and the costly verification runs only if they do not hold it.
        const bool holds =
            known ? *known : admitted.holds(tx) || signatureHolds(tx.getHash(), tx.getSignature(), tx.getPublicKey());
        if (!holds) throw ValidationException("Incorrect signature", ExceptionType::INCORRECT_SIGNATURE);
    };
}

// Unlike the closures that bind a single collaborator, this one holds the validator itself, which
// must outlive the pipeline.
CheckFunction TransactionValidator::checkSenderAddress() const {
    return [this](const Transaction& tx) {
        if (!ledger().isAddressOf(tx.getSenderAddress(), ByteUtils::fromHexString(tx.getPublicKey()))) {
            throw ValidationException("Incorrect sender address", ExceptionType::INCORRECT_ADDRESS);
        }
    };
}

CheckFunction TransactionValidator::checkNonce(int64_t expectedNonce) {
    return [expectedNonce](const Transaction& tx) {
        if (tx.getNonce() != expectedNonce) {
            throw ValidationException("Invalid nonce for " + tx.getSenderAddress() + ": expected " +
                                          std::to_string(expectedNonce) + ", got " + std::to_string(tx.getNonce()),
                                      ExceptionType::INVALID_NONCE);
        }
    };
}

CheckFunction TransactionValidator::checkActualBalance(Decimal unconfirmedBalance) const {
    return [this, pending = std::move(unconfirmedBalance)](const Transaction& tx) {
        auto cost = coinCost(ledger(), tx);
        if (!cost) return;
        // With a balance of 10 and 4 pending, 6 is available: a cost of 6 passes and anything
        // above it is refused. The balance is read at each run, the pending sum was fixed when the
        // check was built.
        const Decimal available = ledger().walletBalance(tx.getSenderAddress()).subtract(pending);
        if (available.compareTo(*cost) < 0) {
            throw ValidationException("Incorrect balance", ExceptionType::INSUFFICIENT_ACTUAL_BALANCE);
        }
    };
}

CheckFunction TransactionValidator::checkScale() {
    return [](const Transaction& tx) {
        for (const Decimal* value : coinValues(tx)) {
            if (value->scale() > kMaxCoinScale) {
                throw ValidationException("Amounts and fees may have at most 8 decimals");
            }
        }
    };
}

CheckFunction TransactionValidator::checkTimestampAtIntake() const {
    // The clock is read at each run, so a pipeline may be built ahead and still judge by the
    // current time.
    return [&rule = c_.timestampRule, &clock = c_.clock](const Transaction& tx) {
        if (auto violation = rule.violationAtIntake(tx.getTimestamp(), clock.nowMillis())) {
            throw ValidationException(*violation);
        }
    };
}

// Judges by the given block time instead of the clock, so the moment of checking plays no part.
CheckFunction TransactionValidator::checkTimestampInBlock(int64_t blockTimestamp) const {
    return [&rule = c_.timestampRule, blockTimestamp](const Transaction& tx) {
        if (auto violation = rule.violationInBlock(tx.getTimestamp(), blockTimestamp)) {
            throw ValidationException(*violation);
        }
    };
}

// The refusal is caught by reference, marked and rethrown with a bare throw, so the caller gets
// the same object with its type and message kept. Other exceptions pass through unmarked.
CheckFunction TransactionValidator::onLocalState(CheckFunction check) {
    return [check = std::move(check)](const Transaction& tx) {
        try {
            check(tx);
        } catch (ValidationException& e) {
            e.markLocalState();
            throw;
        }
    };
}

void TransactionValidator::validate(const Transaction& tx,
                                    const TransactionValidationPipeline& transactionValidationPipeline) const {
    transactionValidationPipeline.invoke(tx);
}

// Only a ValidationException means false; any other exception is a failure of the check itself and
// still reaches the caller.
bool TransactionValidator::verify(const Transaction& tx,
                                  const TransactionValidationPipeline& transactionValidationPipeline) const {
    try {
        validate(tx, transactionValidationPipeline);
        return true;
    } catch (const ValidationException& e) {
        logger_->warn("{}", e.what());
        return false;
    }
}

}  // namespace velmora
