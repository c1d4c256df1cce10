#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidationPipeline.h"

namespace spdlog {
class logger;
}

namespace velmora {

class AdmittedSignatures;
class ChainSpec;
class Clock;
class TxTimestampRule;
class ValidationLedger;
class VelmoraLock;
class VerificationPool;

// What every transaction check reads; a type of its own so that the contexts can name it ahead.
struct TransactionValidatorCollaborators {
    const ValidationLedger& ledger;
    const ChainSpec& chainSpec;
    const Clock& clock;
    const TxTimestampRule& timestampRule;
    VelmoraLock& chainLock;
    // The signatures the intake checks found to hold, which the node's block checks need not verify again.
    AdmittedSignatures& admittedSignatures;
};

// Signature verdicts of a block's transactions, worked out together on several cores: while a scope is open on a
// thread, the first signature check there of a transaction it covers verifies all of them at once on the shared
// verification pool (and this thread), and every check of one of them takes its verdict from the scope. Only
// where the work is done moves: each refusal stays at its place in its list, and no signature is checked before
// the first check asks for one, unless the scope's owner asks for all of them at once (workOut). Scopes nest: a
// scope's work takes the verdicts an enclosing scope on the thread already has, so that a page of blocks can be
// verified as a whole before each block's own checks open their scope.
class SignatureVerdicts {
public:
    // `admitted`: signatures known to hold, which are not verified again (none: every one is verified).
    SignatureVerdicts(VerificationPool& pool, const AdmittedSignatures* admitted, std::vector<const Transaction*> txs);
    ~SignatureVerdicts();
    SignatureVerdicts(const SignatureVerdicts&) = delete;
    SignatureVerdicts& operator=(const SignatureVerdicts&) = delete;

    // Verifies every covered signature now (once), rather than at the first check that asks.
    void workOut();

    // Whether the signature of `tx` holds, from the innermost scope open on this thread; none when that scope does
    // not cover it.
    static std::optional<bool> of(const Transaction& tx);

private:
    void work();
    // The index of `tx` in txs_; none when the scope does not cover it.
    std::optional<std::size_t> indexOf(const Transaction& tx) const;
    // The verdict an enclosing scope has already worked out for `tx`; none when none has.
    std::optional<bool> knownOutside(const Transaction& tx) const;

    VerificationPool& pool_;
    const AdmittedSignatures* admitted_;
    std::vector<const Transaction*> txs_;
    std::vector<std::pair<const Transaction*, std::size_t>> byAddress_;  // txs_ sorted by address, for lookups
    std::vector<signed char> verdicts_;  // per transaction: 1 holds, 0 does not, -1 unknown
    bool worked_ = false;
    SignatureVerdicts* outer_ = nullptr;
};

// Base of the kind validators: the checks every kind shares and the two ways of running a list. Holds its
// collaborators and a logger named after the concrete validator, nothing that changes; safe on any thread.
class TransactionValidator {
public:
    // What every kind's checks read; all of it outlives the validator.
    using Collaborators = TransactionValidatorCollaborators;

    virtual ~TransactionValidator() = default;
    TransactionValidator(const TransactionValidator&) = delete;
    TransactionValidator& operator=(const TransactionValidator&) = delete;

    // Committed balance minus the pending cost must cover the kind's coin cost: "Incorrect balance".
    CheckFunction checkActualBalance(Decimal unconfirmedBalance) const;
    // The hash text recomputed from the preimage on this ledger's chain, exactly: "Incorrect hash". A preimage
    // that cannot be built (an amount beyond the scaled range) is refused the same way.
    CheckFunction checkHash() const;
    // "Invalid nonce for <sender>: expected <n>, got <m>".
    static CheckFunction checkNonce(int64_t expectedNonce);
    // Coin values with more than 8 fractional digits as written.
    static CheckFunction checkScale();
    // The sender is the address of the public key: "Incorrect sender address".
    CheckFunction checkSenderAddress() const;
    // The signature over the hash's bytes with the public key: "Incorrect signature"; also for a signature
    // text that is not Base64.
    static CheckFunction checkSignature();
    // The same rule, with a signature of texts the node's intake found to hold taken as held: a transaction
    // that comes again (from each peer that passes it on) is not verified again.
    CheckFunction checkSignatureUnlessAdmitted() const;
    // The timestamp rule against this ledger's clock, and against a block's timestamp.
    CheckFunction checkTimestampAtIntake() const;
    CheckFunction checkTimestampInBlock(int64_t blockTimestamp) const;

    // The check as it is, with its refusal marked as one that rests on this node's own state.
    static CheckFunction onLocalState(CheckFunction check);

    // Notes that the intake checks passed `tx`, its signature among them.
    void recordAdmitted(const Transaction& tx) const;
    AdmittedSignatures& admittedSignatures() const { return c_.admittedSignatures; }

    // Runs the pipeline; every exception reaches the caller unchanged.
    void validate(const Transaction& tx, const TransactionValidationPipeline& transactionValidationPipeline) const;
    // Like validate, but a ValidationException becomes one WARN line holding its message and false.
    bool verify(const Transaction& tx, const TransactionValidationPipeline& transactionValidationPipeline) const;

protected:
    TransactionValidator(const Collaborators& collaborators, const std::string& loggerName);

    const ValidationLedger& ledger() const { return c_.ledger; }
    VelmoraLock& chainLock() const { return c_.chainLock; }

private:
    Collaborators c_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
