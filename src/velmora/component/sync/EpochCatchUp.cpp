#include "velmora/component/sync/EpochCatchUp.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/sync/SyncSession.h"
#include "velmora/component/sync/VelmoraSynchronizer.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/block/GenesisBlockService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/HeightRange.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

namespace {

std::vector<std::string> without(std::vector<std::string> keys, const std::string& key) {
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    return keys;
}

bool holds(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

EpochCatchUp::EpochCatchUp(const Collaborators& collaborators, uint64_t seed)
    : c_(collaborators), logger_(Loggers::get("VelmoraSynchronizer")), random_(seed) {}

void EpochCatchUp::announceMode() const {
    if (c_.nodeConfigurator.getConfig().getMode() != SyncMode::LIGHT) return;
    logger_->warn("Sync mode LIGHT: a catch-up asks for, checks and commits FULL pages all the same");
}

void EpochCatchUp::initSync(const GenesisBlockMessage& genesisBlock) {
    try {
        const auto local = c_.blockManager.lastGenesisBlock();
        const std::vector<std::string> keys = c_.epochService.promotersPublicKeys();
        const auto peer = MessageUtil::ofMessage(genesisBlock);
        GenesisBlockService::checkStructure(*peer);
        if (local->getHeight() > peer->getHeight()) {
            // The peer knows less than this node: ask the producers again about the node's own newest epoch,
            // through a tip check that ends on its own time-out like any other.
            c_.synchronizer.restartTipCheck(local);
            return;
        }
        ahead_.reset();
        voidedBelow_.reset();
        unanswered_ = 0;
        c_.synchronizer.beginSession(CATCH_UP_MODE, peer);
        logger_->info("Catch-up session from tip #{}: peer genesis #{} (epoch #{}), local genesis #{}",
                      c_.blockManager.lastBlock()->getHeight(), peer->getHeight(), peer->getEpochIndex(),
                      local->getHeight());
        requestEpoch(keys);
    } catch (const std::exception& e) {
        logger_->error("{}", LogText::sanitize(e.what()));
        c_.synchronizer.syncFailed();
    }
}

std::optional<NodeInfo> EpochCatchUp::chooseTarget(const std::vector<std::string>& keys) {
    std::vector<NodeInfo> peers = c_.synchronizer.nodeInfoList(keys);
    if (peers.empty()) peers = c_.synchronizer.nodeInfoList(c_.epochService.promotersPublicKeys());
    if (peers.empty()) return std::nullopt;
    std::uniform_int_distribution<std::size_t> pick(0, peers.size() - 1);
    return peers[pick(random_)];
}

void EpochCatchUp::requestEpoch(const std::vector<std::string>& keys) {
    const auto [epoch, before] = c_.syncSession.nextPage();
    auto request = std::make_shared<const EpochRequestMessage>(epoch, c_.syncSession.getSyncMode(), before);
    const std::optional<NodeInfo> target = chooseTarget(keys);
    if (!target) {
        logger_->warn("No promoter peer reachable to request epoch #{}; will retry", epoch);
        armExpiry();
        return;
    }
    c_.networkApiService.sendToAddress(std::move(request), *target);
    ++unanswered_;
    pageRequest_.sent(*target, c_.networkApiService.bytesReadFrom(*target));
    armExpiry();
}

void EpochCatchUp::askAhead(const std::vector<std::shared_ptr<Block>>& blocks, const std::vector<std::string>& keys) {
    ahead_.reset();
    // A producer builds at most two pages of one connection at a time and drops the requests beyond them: with
    // two requests unanswered (the page in hand asked for again), one more could be lost and waited for.
    if (unanswered_ > 1) return;
    const auto page = c_.syncSession.pageBelow(blocks);
    if (!page) return;
    const std::optional<NodeInfo> target = chooseTarget(keys);
    if (!target) return;  // asked for once the page in hand is staged, with the warning there
    c_.networkApiService.sendToAddress(
        std::make_shared<const EpochRequestMessage>(page->first, c_.syncSession.getSyncMode(), page->second), *target);
    ahead_ = Ahead{*page, *target, c_.networkApiService.bytesReadFrom(*target)};
    ++unanswered_;
}

bool EpochCatchUp::adoptAhead() {
    if (!ahead_) return false;
    Ahead ahead = std::move(*ahead_);
    ahead_.reset();
    if (c_.syncSession.nextPage() != ahead.page) {
        // Not the page the walk wants: its answer does not fit and is refused like any other.
        return false;
    }
    pageRequest_.sent(ahead.target, ahead.bytes);
    armExpiry();
    return true;
}

void EpochCatchUp::armExpiry() {
    c_.synchronizer.armRetry([this] { expired(); });
}

void EpochCatchUp::expired() {
    // A worker held up for several periods runs one expiry step, not a burst of them.
    if (expiryQueued_.exchange(true)) return;
    const bool queued = c_.synchronizer.submit([this](std::stop_token) {
        expiryQueued_.store(false);
        expiryStep();
    });
    if (!queued) expiryQueued_.store(false);
}

void EpochCatchUp::expiryStep() {
    if (c_.syncSession.isActive()) {
        retryPage();
    } else if (c_.synchronizer.getStatus() == SyncStatus::PROCESSING) {
        c_.synchronizer.checkBlock(*c_.blockManager.lastGenesisBlock(), true);
    }
}

void EpochCatchUp::retryPage() {
    const std::optional<NodeInfo> target = pageRequest_.target();
    if (target) {
        const int32_t port = target->getAddress().getPort();
        if (pageRequest_.stillStreaming(c_.networkApiService.bytesReadFrom(*target))) {
            logger_->debug("Page from {} still streaming \u2014 not re-requesting yet", port);
            return;
        }
        logger_->info("Page from {} not received after {} period(s) \u2014 asking another promoter", port,
                      pageRequest_.waitedPeriods() + 1);
    }
    requestEpoch(c_.epochService.promotersPublicKeys());
}

std::vector<std::shared_ptr<Block>> EpochCatchUp::convertToBlocks(const EpochResponseMessage& response) {
    std::vector<std::shared_ptr<Block>> blocks;
    if (!response.getIsEpochExists()) return blocks;  // empty, whatever else it carries
    blocks.reserve(response.getMainBlocks().size() + 1);
    if (response.getGenesisBlock()) blocks.push_back(MessageUtil::ofMessage(*response.getGenesisBlock()));
    for (const MainBlockMessage& message : response.getMainBlocks()) blocks.push_back(MessageUtil::ofMessage(message));
    return blocks;
}

bool EpochCatchUp::fromProducer(const std::vector<std::string>& keys, const std::optional<std::string>& peerId) const {
    // Only a producer of the epoch may feed the walk, and only as the key it proved.
    if (peerId && holds(keys, *peerId)) return true;
    logger_->warn("Ignoring epoch response from {}: not an active promoter",
                  peerId ? LogText::sanitize(peerId->substr(0, 10)) : "an unauthenticated channel");
    return false;
}

bool EpochCatchUp::takesAnswerFrom(const std::optional<std::string>& peerId) {
    // An answer never expires and may fill a whole frame: one the walk would ignore is not held in the worker's
    // queue, where a flood of them would pile up.
    return c_.syncSession.isActive() && fromProducer(c_.epochService.promotersPublicKeys(), peerId);
}

void EpochCatchUp::handleEpochResponse(const EpochResponseMessage& response, const std::optional<std::string>& peerId) {
    if (!c_.syncSession.isActive()) return;
    const std::vector<std::string> keys = c_.epochService.promotersPublicKeys();
    if (!fromProducer(keys, peerId)) return;
    if (unanswered_ > 0) --unanswered_;
    if (c_.chainIntegrity.isCorrupt()) {
        c_.synchronizer.syncFailed();
        return;
    }
    try {
        using PageResult = SyncSession::PageResult;
        std::vector<std::shared_ptr<Block>> blocks = convertToBlocks(response);
        std::optional<PageResult> result;
        std::optional<std::pair<int64_t, int64_t>> range;
        if (!blocks.empty()) {
            range.emplace(blocks.front()->getHeight(), blocks.back()->getHeight());
            if (voidedBelow_) {
                const bool voided = std::all_of(blocks.begin(), blocks.end(),
                                                [&](const auto& block) { return block->getHeight() < *voidedBelow_; });
                if (voided) {
                    logger_->debug("Dropping page {}..{}: asked for below a page that was refused", range->first,
                                   range->second);
                    voidedBelow_.reset();
                    return;  // the request for the refused page stays outstanding
                }
            }
            askAhead(blocks, keys);
            result = c_.syncSession.add(std::move(blocks));
        }
        if (result == PageResult::STALE) return;  // the request stays outstanding
        c_.synchronizer.cancelRetry();
        pageRequest_.clear();
        if (!result) {
            ++emptyAnswers_;
            if (emptyAnswers_ >= VelmoraSynchronizer::MAX_EMPTY_ANSWERS) {
                logger_->warn("Epoch #{}: {} empty answers in a row (last from {}) \u2014 failing this sync round",
                              c_.syncSession.getPendingEpochIndex(), emptyAnswers_,
                              LogText::sanitize(response.getPromoterKey().substr(0, 10)));
                emptyAnswers_ = 0;
                c_.synchronizer.syncFailed();
                return;
            }
            requestEpoch(without(keys, *peerId));
            return;
        }
        emptyAnswers_ = 0;
        if (*result == PageResult::REJECTED) {
            if (ahead_) {
                voidedBelow_ = range->first;
                ahead_.reset();
            }
            logger_->warn("Epoch #{} page ({}..{}) rejected, requesting another node...",
                          c_.syncSession.getPendingEpochIndex(), range->first, range->second);
            requestEpoch(without(keys, *peerId));
            return;
        }
        voidedBelow_.reset();
        if (!c_.syncSession.isCompleted()) {
            if (!adoptAhead()) requestEpoch(keys);
            return;
        }
        ahead_.reset();
        saveBlocks();
    } catch (const std::exception& e) {
        logger_->error("{}", LogText::sanitize(e.what()));
        c_.synchronizer.syncFailed();
    }
}

void EpochCatchUp::saveBlocks() {
    try {
        bool savedAny = false;
        // Paused by a shutdown: the staged rows and the status stay for the next start.
        if (!commitWindows(savedAny)) return;
        c_.syncSession.clear();
        c_.synchronizer.setStatus(SyncStatus::SYNCHRONIZED);
        c_.synchronizer.cancelRetry();
        if (savedAny) {
            logger_->info("Velmora is {}", toString(SyncStatus::SYNCHRONIZED));
        } else {
            logger_->debug("Velmora is {} (no new blocks)", toString(SyncStatus::SYNCHRONIZED));
        }
        const int64_t tip = c_.blockManager.lastBlock()->getHeight();
        if (c_.synchronizer.catchUpPolicy().shouldContinue(tip, savedAny)) {
            logger_->info("Tip #{} is still below a live block this node saw \u2014 another catch-up round", tip);
            c_.synchronizer.checkLastBlock();
        }
    } catch (const std::exception& e) {
        try {
            logger_->error("Save block is failed: {}", LogText::sanitize(VelmoraSynchronizer::errorText(e)));
            c_.synchronizer.syncFailed();
        } catch (...) {
        }
    } catch (...) {
        try {
            logger_->error("Save block is failed: unknown error");
            c_.synchronizer.syncFailed();
        } catch (...) {
        }
    }
}

bool EpochCatchUp::commitWindows(bool& savedAny) {
    const int64_t epochHeight = c_.consensusProperties.getEpochHeight();
    const int64_t tip = c_.blockManager.lastBlock()->getHeight();
    int64_t from = tip + 1;
    int64_t to = tip + 1 + epochHeight;
    // A window's staged blocks are read back a few at a time, in height order: the commit starts after the first
    // few are decoded, and memory holds those few, not a whole epoch of full blocks.
    for (auto last = c_.syncSession.lastStagedBetween(from, to); last;
         last = c_.syncSession.lastStagedBetween(from, to)) {
        for (int64_t at = from; at <= *last; at += READ_BACK_BLOCKS) {
            const auto heights = HeightRange::inclusive(at, std::min(*last, at + READ_BACK_BLOCKS - 1));
            for (const auto& block : c_.syncSession.getTemporaryBlocks(heights)) {
                // Read again for each block, by its height alone: the block itself is not needed here.
                const int64_t current = c_.blockManager.tipHeight();
                if (c_.synchronizer.isStopping()) {
                    logger_->info("Stopping \u2014 commit loop paused at tip #{}", current);
                    return false;
                }
                if (block->getHeight() <= current) {
                    logger_->warn("Skipping non-advancing synced block at height {} (local tip {})", block->getHeight(),
                                  current);
                    continue;
                }
                c_.blockManager.add(block);
                savedAny = true;
                logger_->info("Blocks saved till {} from {}", block->getHeight(), *last);
            }
        }
        from = to + 1;
        to = to + epochHeight;
    }
    return true;
}

}  // namespace velmora
