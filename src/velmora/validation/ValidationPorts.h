#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Decimal.h"

namespace velmora {

class MainBlock;
class PromoterState;
class Receipt;
class State;
class TokenState;
class Transaction;

// What the validators read of the ledger, and the rules of execution they must count with exactly as the executor
// does: balances, producer states, tokens, the active producers, the pending registrations, exits and slashing
// reports, the epochs of slashing evidence, and the run of a block again on the working set. Narrow on purpose:
// the validators depend on no service, and a test can stand a scripted ledger in. The validators hand out no
// nonce read: the expected nonce comes to them with each check list. Implementations are safe on any thread.
class ValidationLedger {
public:
    using StatePtr = std::shared_ptr<const State>;
    using PromoterPtr = std::shared_ptr<const PromoterState>;
    using TokenPtr = std::shared_ptr<const TokenState>;
    using TxPtr = std::shared_ptr<Transaction>;
    using ReceiptPtr = std::shared_ptr<Receipt>;

    // The height slashing evidence at intake is judged at: the next block on the tip, which sees every stored
    // main block and is in the current epoch.
    static constexpr int64_t AT_TIP = std::numeric_limits<int64_t>::max();

    // A block run again: its receipts in execution order and every state of the working set afterwards.
    struct Execution {
        std::vector<ReceiptPtr> receipts;
        std::vector<StatePtr> states;
    };

    virtual ~ValidationLedger() = default;

    // ---- Balances and producer states
    // The committed coin balance of the address.
    virtual Decimal walletBalance(const std::string& address) const = 0;
    // The stored state of any kind at exactly this address; NotFoundException "State with address ... not found".
    virtual StatePtr stateByAddress(const std::string& address) const = 0;
    // Some promoter state under the key, exited or banned included; the working set counts.
    virtual bool isPromoter(const std::string& key) const = 0;
    // The promoter under the key: working set, else stored row, else null.
    virtual PromoterPtr currentPromoter(const std::string& key) const = 0;
    // Some stored promoter with exactly this wallet address is neither banned nor exited.
    virtual bool isValidatorWallet(const std::string& walletAddress) const = 0;
    // The active producer keys of the current epoch, in their order.
    virtual std::vector<std::string> activeProducerKeys() const = 0;

    // ---- Tokens (committed reads)
    // The stored token, or null.
    virtual TokenPtr token(const std::string& tokenId) const = 0;
    virtual BigInt tokenBalance(const std::string& tokenId, const std::string& holder) const = 0;

    // ---- The pending pool; the caller holds the read side of the chain lock
    virtual bool isRegistrationPending(const std::string& promoterKey) const = 0;
    virtual bool isExitPending(const std::string& promoterKey) const = 0;
    virtual bool isReportPending(const std::string& offenderKey, int64_t slot, int32_t stageId) const = 0;

    // ---- Slashing evidence
    // One of the two voted hashes names a main block stored below the block at `height` in another epoch than
    // that block's (AT_TIP at intake).
    virtual bool crossesEpochs(const std::string& hashA, const std::string& hashB, int64_t height) const = 0;

    // ---- Rules shared with execution
    // `address` is the address of the public key, as text.
    virtual bool isAddressOf(const std::string& address, ByteSpan publicKey) const = 0;
    // The coin the transaction takes from its sender.
    virtual Decimal costOf(const Transaction& tx) const = 0;
    // The block's transactions in block order; without the reward when withReward is false.
    virtual std::vector<TxPtr> inBlockOrder(const MainBlock& block, bool withReward) const = 0;
    // The carried hash equals the hash of the record's preimage.
    virtual bool holdsHash(const State& state) const = 0;
    virtual bool holdsHash(const Receipt& receipt) const = 0;

    // ---- Re-execution; the caller holds the write side of the chain lock until it has read the result
    // Runs the block's transactions on a cleared working set, the reward to `producerWallet`.
    // TransactionApplyException when an apply step breaks a rule; other errors pass unchanged.
    virtual Execution execute(const MainBlock& block, const std::string& producerWallet) = 0;

protected:
    ValidationLedger() = default;
    ValidationLedger(const ValidationLedger&) = default;
    ValidationLedger& operator=(const ValidationLedger&) = default;
};

}  // namespace velmora
