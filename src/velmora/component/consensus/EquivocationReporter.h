#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class ChainSpec;
class Clock;
class CryptoService;
class EvidenceEpochs;
class NetworkApiService;
class NodeKeyHolder;
class VelmoraTxManager;

// Turns a producer's two conflicting votes of one slot and stage into a slashing transaction from this
// node's address, with a zero fee, signed with the node key; hands it to the transaction manager, whose
// admission gossips it, and broadcasts it once more. The work runs on the reporter's own thread, one report at
// a time in the order of the report calls, so successive reports get consecutive nonces. Nothing is
// remembered between reports and nothing is retried; a refused report is logged at WARN. Only pairs of the
// current epoch are reported: votes name no epoch, so a pair naming a stored block of an earlier epoch is two
// honest votes at one slot number of two epochs.
//
// The collaborators must outlive the reporter. Destroying it waits for a report that is running and drops
// the ones still queued.
class EquivocationReporter final : public EquivocationSink {
public:
    // Reports waiting beyond this are dropped with a WARN line each; the one running does not count.
    static constexpr std::size_t MAX_QUEUED_REPORTS = 1024;

    EquivocationReporter(const NodeKeyHolder& nodeKeyHolder, const CryptoService& cryptoService,
                         VelmoraTxManager& txManager, NetworkApiService& network, const ChainSpec& chainSpec,
                         const Clock& clock, const EvidenceEpochs& evidenceEpochs);
    ~EquivocationReporter() override;
    EquivocationReporter(const EquivocationReporter&) = delete;
    EquivocationReporter& operator=(const EquivocationReporter&) = delete;

    // Queues one report and returns at once; the evidence is passed on unchecked. `hashA`/`sigA` are the vote
    // recorded first, `hashB`/`sigB` the conflicting one.
    void report(std::string offenderPublicKey, int64_t slot, int32_t stageId, std::string hashA, std::string sigA,
                std::string hashB, std::string sigB) override;

    // Blocks until no report waits or runs.
    void awaitIdle();

private:
    struct Evidence {
        std::string offenderPublicKey;
        int64_t slot;
        int32_t stageId;
        std::string hashA;
        std::string sigA;
        std::string hashB;
        std::string sigB;
    };

    void run(const std::stop_token& stop);
    void submit(const Evidence& evidence) noexcept;

    const NodeKeyHolder& nodeKeyHolder_;
    const CryptoService& cryptoService_;
    VelmoraTxManager& txManager_;
    NetworkApiService& network_;
    const ChainSpec& chainSpec_;
    const Clock& clock_;
    const EvidenceEpochs& evidenceEpochs_;

    Mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable_any idle_;
    std::deque<Evidence> queue_ GUARDED_BY(mutex_);
    bool running_ GUARDED_BY(mutex_) = false;
    std::jthread worker_;  // last: it starts once the members above exist
};

}  // namespace velmora
