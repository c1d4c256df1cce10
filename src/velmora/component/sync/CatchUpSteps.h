#pragma once

#include <optional>
#include <string>

namespace velmora {

class EpochResponseMessage;
class GenesisBlockMessage;

// Where the tip check hands over to the catch-up of epoch pages. Both run on the synchroniser's worker.
class CatchUpSteps {
public:
    virtual ~CatchUpSteps() = default;
    // A known availability answer from an active producer: start a catch-up towards that producer's newest epoch
    // genesis block (the status is PROCESSING by then).
    virtual void initSync(const GenesisBlockMessage& genesisBlock) = 0;
    // A retry period passed while a catch-up session is active: re-request the outstanding page.
    virtual void retryPage() = 0;
    // An epoch page answer from the connection whose peer proved `peerId` (none: an unproven connection).
    virtual void handleEpochResponse(const EpochResponseMessage& response,
                                     const std::optional<std::string>& peerId) = 0;
    // On the network thread, before an answer is queued for the worker: false for one that handleEpochResponse
    // would ignore as things stand (no session, or a peer that is no producer), so that it is let go at once.
    virtual bool takesAnswerFrom(const std::optional<std::string>& peerId) {
        static_cast<void>(peerId);
        return true;
    }

protected:
    CatchUpSteps() = default;
    CatchUpSteps(const CatchUpSteps&) = default;
    CatchUpSteps& operator=(const CatchUpSteps&) = default;
};

}  // namespace velmora
