#pragma once

#include <memory>

#include "velmora/validation/ValidationPorts.h"

namespace velmora {

class CryptoService;
class EpochProducers;
class EvidenceEpochs;
class PromoterStateService;
class StateManager;
class StatePool;
class TokenBalanceStateService;
class TokenStateService;
class UExitPromoterTransactionRepo;
class UPromoterTransactionRepo;
class USlashingTransactionRepo;
class VelmoraTxManager;

// The validators' view of the node's own ledger: the state services, the pending pools, the epoch view and the
// executor. Holds references only; every source must outlive it. The executor is read through its owner, which may
// be filled after the port is made as long as no block is run before.
class LedgerValidationPort final : public ValidationLedger {
public:
    struct Sources {
        const StateManager& stateManager;
        const PromoterStateService& promoters;
        const TokenStateService& tokens;
        const TokenBalanceStateService& tokenBalances;
        const EpochProducers& epochProducers;
        const EvidenceEpochs& evidenceEpochs;
        const CryptoService& cryptoService;
        const UPromoterTransactionRepo& pendingRegistrations;
        const UExitPromoterTransactionRepo& pendingExits;
        const USlashingTransactionRepo& pendingReports;
        const std::unique_ptr<VelmoraTxManager>& txManager;
        const StatePool& statePool;
    };

    explicit LedgerValidationPort(const Sources& sources) : s_(sources) {}

    Decimal walletBalance(const std::string& address) const override;
    StatePtr stateByAddress(const std::string& address) const override;
    bool isPromoter(const std::string& key) const override;
    PromoterPtr currentPromoter(const std::string& key) const override;
    bool isValidatorWallet(const std::string& walletAddress) const override;
    std::vector<std::string> activeProducerKeys() const override;
    TokenPtr token(const std::string& tokenId) const override;
    BigInt tokenBalance(const std::string& tokenId, const std::string& holder) const override;
    bool isRegistrationPending(const std::string& promoterKey) const override;
    bool isExitPending(const std::string& promoterKey) const override;
    bool isReportPending(const std::string& offenderKey, int64_t slot, int32_t stageId) const override;
    bool crossesEpochs(const std::string& hashA, const std::string& hashB, int64_t height) const override;
    bool isAddressOf(const std::string& address, ByteSpan publicKey) const override;
    Decimal costOf(const Transaction& tx) const override;
    std::vector<TxPtr> inBlockOrder(const MainBlock& block, bool withReward) const override;
    bool holdsHash(const State& state) const override;
    bool holdsHash(const Receipt& receipt) const override;
    Execution execute(const MainBlock& block, const std::string& producerWallet) override;

private:
    Sources s_;
};

}  // namespace velmora
