#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/state/PromoterState.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/state/StateService.h"

namespace velmora {

// Block producers: registration order, active and candidate lists, registration, exit and offences.
// Keys are compared exactly (no case folding). No operation takes the chain lock; the changing ones rely on
// the write side their caller holds.
class PromoterStateService : public StateService<PromoterState, PromoterStateRepo> {
public:
    using Ptr = std::shared_ptr<const PromoterState>;

    PromoterStateService(Database& db, StatePool& statePool, VelmoraLock& chainLock,
                         const ConsensusProperties& consensus)
        : StateService(db, statePool, chainLock), consensus_(consensus) {}

    // The first promoters-count stored promoters in registration order, then those neither banned nor
    // exited (the cut comes first). std::invalid_argument for a limit below 1.
    std::vector<Ptr> activePromoters() const;
    // The first producer-candidate-pool-size stored promoters in registration order that are neither banned
    // nor exited (the filter comes first: good producers behind banned or exited ones stay electable).
    // std::invalid_argument for a limit below 1.
    std::vector<Ptr> electionCandidates() const;
    Page<Ptr> allPromoterStates(const AppPageRequest& pageRequest) const;
    Page<Ptr> find(const AppPageRequest& pageRequest) const;
    // Some stored promoter with exactly this wallet address is neither banned nor exited.
    bool isValidatorWallet(const std::string& walletAddress) const;

    // Working set, else stored row, else null.
    Ptr findCurrent(const std::string& key) const;
    bool isExistsByPublicKey(const std::string& key) const;

    Ptr addPromoter(const std::string& key, const std::string& walletAddress, int64_t createDate);
    // Null for an unknown key.
    Ptr exitPromoter(const std::string& key);
    // The ban decision of a newly recorded offence; nothing for an unknown key, a banned promoter or an
    // offence already recorded.
    std::optional<bool> recordSlash(const std::string& key, int64_t slot, int32_t stageId, int32_t banThreshold);

    // Stored promoters by createDate ascending, then row id ascending; the first `limit` of them.
    std::vector<Ptr> topByRegistration(int32_t limit) const;
    // Maps request sort names onto promoter fields; drops unknown ones; createDate descending when none is left.
    static AppPageRequest sanitizeSort(const AppPageRequest& pageRequest);

private:
    std::vector<Ptr> inGoodStanding(int32_t limit) const;

    const ConsensusProperties& consensus_;
};

}  // namespace velmora
