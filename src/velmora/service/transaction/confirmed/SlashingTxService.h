#pragma once

#include "velmora/service/transaction/confirmed/TxService.h"

namespace velmora {

class EvidenceEpochs;
class SlashingTransactionRepo;
class SlashingTx;

// Equivocation reports: apply (evidence checked again, offence recorded, reporter bounty from the treasury),
// store, query. A report pays no fee: no fee split and no producer line.
class SlashingTxService : public TxService {
public:
    SlashingTxService(const SlashingTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                      StateManager& stateManager, const ConsensusProperties& consensus,
                      const EvidenceEpochs& evidenceEpochs);

    // `height` is that of the block being built, imported or checked: its evidence must not reach into another
    // epoch's stored blocks below it.
    ReceiptPtr process(const SlashingTx& tx, const std::string& promoterWallet, int64_t height);
    TxPtr commit(const std::shared_ptr<SlashingTx>& tx, const Receipt* receipt = nullptr) const;
    Page<TxPtr> byAddress(const std::string& address, const AppPageRequest& pageRequest) const;

    // Pays the bounty when one is set, the reporter is not the treasury and both the committed and the
    // working-set treasury cover it; otherwise the offence line stands alone.
    void payReporterBounty(const std::string& reporter, Lines& lines);

private:
    const EvidenceEpochs& evidenceEpochs_;
};

}  // namespace velmora
