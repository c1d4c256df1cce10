/*
 * Takes evidence of double votes from callers and turns it, on one worker thread, into signed
 * slashing transactions that are added locally and broadcast. report() appends to queue_ under
 * mutex_ and wakes the worker; run() takes entries from the front and calls submit() with the
 * mutex released, so signing and network work do not hold up callers. running_ marks an entry that
 * has left the queue while its submit() has not ended. awaitIdle() needs both that flag and the
 * empty queue to tell that the work is done.
 */
#include "velmora/component/consensus/EquivocationReporter.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <utility>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Constants.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("EquivocationReporter"); }

// An exception with an empty text is shown as "null", the word the catch-all in submit() prints
// too, so the log line does not end in a blank.
std::string failureText(const std::exception& e) {
    const std::string text = e.what();
    return text.empty() ? "null" : LogText::sanitize(text);
}

}  // namespace

EquivocationReporter::EquivocationReporter(const NodeKeyHolder& nodeKeyHolder, const CryptoService& cryptoService,
                                           VelmoraTxManager& txManager, NetworkApiService& network,
                                           const ChainSpec& chainSpec, const Clock& clock,
                                           const EvidenceEpochs& evidenceEpochs)
    : nodeKeyHolder_(nodeKeyHolder),
      cryptoService_(cryptoService),
      txManager_(txManager),
      network_(network),
      chainSpec_(chainSpec),
      clock_(clock),
      evidenceEpochs_(evidenceEpochs),
      worker_([this](const std::stop_token& stop) { run(stop); }) {}

// The stop request wakes a worker asleep on an empty queue, because the wait in run() takes the
// stop token. The join must end before the other members go: the worker uses the mutex, the queue
// and the collaborators until run() returns.
EquivocationReporter::~EquivocationReporter() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void EquivocationReporter::report(std::string offenderPublicKey, int64_t slot, int32_t stageId, std::string hashA,
                                  std::string sigA, std::string hashB, std::string sigB) {
    {
        LockGuard lock(mutex_);
        // With 1023 reports waiting one more is taken; with 1024 the new report is the one
        // dropped, not the oldest.
        if (queue_.size() < MAX_QUEUED_REPORTS) {
            queue_.push_back(Evidence{std::move(offenderPublicKey), slot, stageId, std::move(hashA), std::move(sigA),
                                      std::move(hashB), std::move(sigB)});
            ready_.notify_one();
            return;
        }
    }
    // Logged after the lock is released. The strings are moved from in the accepting branch alone,
    // so offenderPublicKey is still whole here.
    logger()->warn("Dropping the equivocation report by {} at slot {} (stage {}): {} reports are waiting already",
                   LogText::sanitize(offenderPublicKey), slot, stageId, MAX_QUEUED_REPORTS);
}

void EquivocationReporter::awaitIdle() {
    UniqueLock lock(mutex_);
    idle_.wait(lock, [this]() REQUIRES(mutex_) { return queue_.empty() && !running_; });
}

void EquivocationReporter::run(const std::stop_token& stop) {
    ::pthread_setname_np(::pthread_self(), "velmora-slash");
    UniqueLock lock(mutex_);
    while (ready_.wait(lock, stop, [this]() REQUIRES(mutex_) { return !queue_.empty(); })) {
        Evidence evidence = std::move(queue_.front());
        queue_.pop_front();
        // Set in the same locked stretch as the removal from the queue. Set later, awaitIdle()
        // could see an empty queue and no running work while this report is still unsent.
        running_ = true;
        lock.unlock();
        submit(evidence);
        lock.lock();
        running_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void EquivocationReporter::submit(const Evidence& evidence) noexcept {
    try {
        try {
            // Tested before a nonce is asked for or anything is signed, so a refused pair leaves
            // no trace but the log line.
            if (evidenceEpochs_.crossesEpochs(evidence.hashA, evidence.hashB, EvidenceEpochs::AT_TIP)) {
                logger()->warn("Not reporting the votes of {} at slot {} (stage {}): they name blocks of two epochs",
                               LogText::sanitize(evidence.offenderPublicKey), evidence.slot, evidence.stageId);
                return;
            }
            const std::string& me = nodeKeyHolder_.getPublicKeyAsHexString();
            const std::string senderAddress = cryptoService_.addressOf(ByteUtils::fromHexString(me));
            auto tx = std::make_shared<UnconfirmedSlashingTx>(clock_.nowMillis(), Constants::getAPP_BIG_DECIMAL(),
                                                              senderAddress, "", "", me, evidence.offenderPublicKey,
                                                              evidence.slot, evidence.stageId, evidence.hashA,
                                                              evidence.sigA, evidence.hashB, evidence.sigB);
            // The transaction is added below before the worker takes the next report. With two
            // workers, both could read the same expected nonce.
            tx->setNonce(txManager_.expectedNonce(senderAddress));
            // The nonce is part of the preimage, so the hash comes after it.
            tx->setHash(HashUtils::doubleSha256Hex(tx->bytes(chainSpec_)));
            // Signs the bytes of the hash, decoded from hex, so it has to come after setHash().
            tx->setSignature(
                SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), nodeKeyHolder_.getPrivateKey()));
            // Added before it is broadcast: when add() throws, the handler below logs it and
            // nothing is sent from here.
            txManager_.add(tx);
            network_.broadcast(MessageUtil::ofUTx(*tx));
            logger()->warn("Reported equivocation by {} at slot {} (stage {})",
                           LogText::sanitize(evidence.offenderPublicKey), evidence.slot, evidence.stageId);
        } catch (const std::exception& e) {
            // This log call can throw as well, which is what the outer try is for: an exception
            // leaving a noexcept function would end the process.
            logger()->warn("Failed to report equivocation by {}: {}", LogText::sanitize(evidence.offenderPublicKey),
                           failureText(e));
        } catch (...) {
            logger()->warn("Failed to report equivocation by {}: null", LogText::sanitize(evidence.offenderPublicKey));
        }
    } catch (...) {
        // The log line itself failed; the worker carries on with the next report.
    }
}

}  // namespace velmora
