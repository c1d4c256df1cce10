/*
 * Imports main blocks by re-executing them, builds the next one from pending transactions, and
 * reads stored blocks back by epoch. Import and building both hold the write side of the chain
 * lock and run transactions through the transaction manager, which leaves the resulting states in
 * a shared state pool; the state, transaction and receipt roots come from that run. Import commits
 * only when its own roots match the block's. Building repeats without the transactions that fail,
 * until a block passes the checks peers would make. Epoch reads attach transactions first and
 * current states second, and a page is cut to the frame size last.
 */
#include "velmora/service/block/MainBlockService.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/PeerTipHint.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/event/EventBus.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/TransactionCost.h"
#include "velmora/service/transaction/TransactionOrder.h"
#include "velmora/service/transaction/WireForm.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/HeightRange.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/SlotUtil.h"
#include "velmora/util/TxTimestampRule.h"
#include "velmora/util/TxUtil.h"
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

namespace {

std::string where(const MainBlock& block) {
    return "height #" + std::to_string(block.getHeight()) + ", hash " + block.getHash();
}

// The cast yields null both when the address has no state and when the state there is of another
// kind, so both cases end in NotFoundException. Constness is cast away only to fit the return
// type; the callers here just read the wallet address.
std::shared_ptr<PromoterState> promoterStateOf(StateManager& stateManager, const std::string& key) {
    auto state = std::dynamic_pointer_cast<const PromoterState>(stateManager.getByAddress(key));
    if (!state) throw NotFoundException(NotFoundException::stateMessage(key));
    return std::const_pointer_cast<PromoterState>(state);
}

// Maps a pending transaction to its confirmed counterpart by kind. A reward has no pending form,
// so it falls out of the switch into the logic_error. The reference casts throw std::bad_cast if
// kind() and the dynamic type disagree, so a new kind needs both its own case and a matching
// pending class.
VelmoraTxManager::TxPtr confirmedOf(const UnconfirmedTransaction& pending) {
    switch (pending.kind()) {
        case TransactionKind::TRANSFER:
            return std::make_shared<TransferTx>(TxUtil::of(dynamic_cast<const UnconfirmedTransferTx&>(pending)));
        case TransactionKind::PROMOTER:
            return std::make_shared<PromoterTx>(TxUtil::of(dynamic_cast<const UnconfirmedPromoterTx&>(pending)));
        case TransactionKind::EXIT_PROMOTER:
            return std::make_shared<ExitPromoterTx>(
                TxUtil::of(dynamic_cast<const UnconfirmedExitPromoterTx&>(pending)));
        case TransactionKind::SLASHING:
            return std::make_shared<SlashingTx>(TxUtil::of(dynamic_cast<const UnconfirmedSlashingTx&>(pending)));
        case TransactionKind::TOKEN:
            return std::make_shared<TokenTx>(TxUtil::of(dynamic_cast<const UnconfirmedTokenTx&>(pending)));
        case TransactionKind::REWARD:
            break;
    }
    throw std::logic_error("Wrong type");
}

// Keeps the relative order of the input, so the block's typed lists follow the order of the
// execution list from which the transaction root was computed.
template <class T>
std::vector<std::shared_ptr<T>> ofKind(const std::vector<VelmoraTxManager::TxPtr>& list) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& tx : list) {
        if (auto typed = std::dynamic_pointer_cast<T>(tx)) out.push_back(std::move(typed));
    }
    return out;
}

// Groups items by the height of the block they link to, keeping their input order within a height.
// Items without a block link are dropped, because they cannot be assigned to a block.
template <class T>
std::map<int64_t, std::vector<std::shared_ptr<T>>> byHeight(std::vector<std::shared_ptr<T>> items) {
    std::map<int64_t, std::vector<std::shared_ptr<T>>> groups;
    for (auto& item : items) {
        if (!item->getBlock()) continue;
        // The height is read before the item is moved, since the pointer is null afterwards.
        int64_t height = item->getBlock()->getHeight();
        groups[height].push_back(std::move(item));
    }
    return groups;
}

// Moves the group out instead of copying it, so a height can be taken once; a second call for the
// same height returns an empty list.
template <class T>
std::vector<std::shared_ptr<T>> take(std::map<int64_t, std::vector<std::shared_ptr<T>>>& groups, int64_t height) {
    auto found = groups.find(height);
    if (found == groups.end()) return {};
    return std::move(found->second);
}

// Measures by really encoding the block as a message, so it costs a full serialization and
// reflects whatever lists are attached at that moment.
std::size_t encodedSize(const MainBlock& block) {
    ByteBuffer buffer;
    MessageUtil::ofBlock(block).write(buffer);
    return buffer.writerIndex();
}

}  // namespace

bool MainBlockService::EpochPage::operator==(const EpochPage& other) const {
    if (epochTop != other.epochTop || blocks.size() != other.blocks.size()) return false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Two equal pointers, including two nulls, settle the element without comparing contents.
        // After that a null on either side means a difference, which also guards the dereference
        // in equals().
        if (blocks[i] == other.blocks[i]) continue;
        if (!blocks[i] || !other.blocks[i] || !blocks[i]->equals(*other.blocks[i])) return false;
    }
    return true;
}

std::string MainBlockService::EpochPage::toString() const {
    std::string text = "EpochPage(blocks=[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) text += ", ";
        text += "MainBlock(height=" + std::to_string(blocks[i]->getHeight()) + ", hash=" + blocks[i]->getHash() + ")";
    }
    return text + "], epochTop=" + std::to_string(epochTop) + ")";
}

std::ostream& operator<<(std::ostream& out, const MainBlockService::EpochPage& page) { return out << page.toString(); }

// The base class is constructed before c_, so its arguments come from the parameter c and not from
// the member.
MainBlockService::MainBlockService(Collaborators c)
    : BlockService(c.mainBlockRepo, c.mainBlockRepo, c.genesisBlockRepo),
      c_(c),
      logger_(Loggers::get("MainBlockService")) {}

// ---- Import and commit

void MainBlockService::add(const BlockPtr& blockPtr) {
    if (!blockPtr) throw std::invalid_argument("block must not be null");
    MainBlock& block = *blockPtr;
    WriteGuard guard(c_.chainLock);
    c_.mainBlockRepo.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        // A block that is already stored is ignored silently, so importing the same block twice
        // neither executes its transactions again nor publishes events again.
        if (c_.mainBlockRepo.findOneByHash(block.getHash())) return;

        auto tip = lastBlock();
        const int64_t h = block.getHeight();
        c_.blockValidator.validateHeaderAtImport(block, *tip);
        // The owner of the slot is derived from the epoch's promoters and compared with the
        // block's key before anything is executed, so a block from the wrong producer costs no
        // re-execution.
        std::string owner = slotOwnerForBlock(block);
        if (block.getPublicKey() != owner) {
            throw ValidationException("Block producer " + block.getPublicKey() + " is not the slot owner (" + owner +
                                      ") for " + where(block));
        }

        // Re-execution has to run the transactions in the order the builder used. State and
        // receipt hashes are leaves of the two roots checked below, so a different order could
        // change the leaves or their sequence and make the block fail.
        std::vector<TxPtr> list = TransactionOrder::ofBlock(block, true);
        std::string wallet = promoterStateOf(c_.stateManager, block.getPublicKey())->getWalletAddress();
        std::vector<ReceiptPtr> receipts = c_.txManager.processTransactions(list, wallet, h);
        // The working set is captured right after execution. The same list is verified, committed
        // and used for pruning, so what is stored is exactly what the root was checked against.
        std::vector<std::shared_ptr<const State>> states = c_.statePool.stateList();
        verifyStateMerkle(block, states, *tip);
        verifyReceiptMerkle(block, receipts);

        // Nothing is written before this point: the header, slot owner and both roots have been
        // checked, and each of those checks throws on failure. The tip was also read before the
        // save, so it is still the predecessor here.
        save(block);
        c_.stateManager.commit(states);
        auto link = MainBlock::asLink(blockPtr);
        // Transactions and receipts get their block link before they are committed. The epoch
        // reads later group them by that link, and an item without one would be left out of its
        // block.
        for (const auto& tx : list) tx->setBlock(link);
        c_.txManager.commitAll(list);
        for (const auto& receipt : receipts) receipt->setBlock(link);
        c_.receiptService.commitAll(receipts);
        pruneAfterCommit(list, states);

        c_.eventBus.publish(BlockCommittedEvent{blockPtr});
        const std::string& ownKey = c_.nodeKeyHolder.getPublicKeyAsHexString();
        // When the block carries a promoter registration for this node's own key, a switch to full
        // sync mode is published, after the event that announces the block itself.
        bool registersOwnKey = std::any_of(block.getPromoterTxList().begin(), block.getPromoterTxList().end(),
                                           [&](const auto& tx) { return tx->getPromoterKey() == ownKey; });
        if (registersOwnKey) c_.eventBus.publish(SyncMode(SyncMode::FULL));
    });
}

// Removes pending transactions that the new block made stale, for the distinct non-reward senders
// of the block. It runs after the states are committed, because the fallback reads the nonces from
// the store.
void MainBlockService::pruneAfterCommit(const std::vector<TxPtr>& list,
                                        const std::vector<std::shared_ptr<const State>>& states) {
    // Each sender's committed nonce is the one of the account state just committed for it; a sender without
    // one there is read from the store.
    // Views into the states and the list, which outlive this call: no address is copied to be looked up.
    std::unordered_map<std::string_view, int64_t> committed;
    committed.reserve(states.size());
    for (const auto& state : states) {
        if (state->kind() == StateKind::ACCOUNT)
            committed.emplace(state->getAddress(), static_cast<const AccountState&>(*state).getNonce());
    }
    std::vector<std::string> senders;  // distinct, in list order
    std::vector<std::pair<std::string, int64_t>> bounds;
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    for (const auto& tx : list) {
        if (tx->kind() == TransactionKind::REWARD || !seen.insert(tx->getSenderAddress()).second) continue;
        senders.push_back(tx->getSenderAddress());
        // States are looked up under the account state key derived from the sender address, not
        // under the plain address, because that is how the map above is filled.
        if (auto found = committed.find(AccountStateService::key(tx->getSenderAddress())); found != committed.end())
            bounds.emplace_back(tx->getSenderAddress(), found->second);
    }
    // The known nonces are used only when they cover all senders. With three senders and two
    // nonces found, the whole sender list is passed instead, so no sender is skipped.
    if (bounds.size() == senders.size()) {
        c_.txManager.pruneStaleUnconfirmed(bounds);
    } else {
        c_.txManager.pruneStaleUnconfirmed(senders);
    }
}

// Finds the nearest epoch genesis strictly below the block's height and computes the slot from
// that genesis timestamp, the block timestamp and the period. A missing genesis or an empty
// promoter list is refused here, since no owner could be chosen.
std::string MainBlockService::slotOwnerForBlock(const MainBlock& block) const {
    auto genesis = c_.genesisBlockRepo.findFirstByHeightLessThanOrderByHeightDesc(block.getHeight());
    if (!genesis) {
        throw ValidationException("No epoch genesis found for block height #" + std::to_string(block.getHeight()));
    }
    if (genesis->getActivePromoters().empty()) {
        throw ValidationException("Epoch " + std::to_string(genesis->getEpochIndex()) + " has no active promoters");
    }
    return SlotUtil::slotOwner(genesis->getActivePromoters(), genesis->getTimestamp(), block.getTimestamp(),
                               c_.consensusProperties.getPeriod());
}

// Gives the state root that the next block chains onto. A main block tip supplies its own; an
// epoch genesis supplies that of the nearest main block below it, so with a genesis at 100 and a
// main block at 99, block 101 chains onto the root of 99. Without any main block below, there is
// no previous root.
std::optional<std::string> MainBlockService::previousStateRoot(const Block& tip) const {
    if (auto main = dynamic_cast<const MainBlock*>(&tip)) return main->getStateMerkleHash();
    auto below = c_.mainBlockRepo.findFirstByHeightLessThanOrderByHeightDesc(tip.getHeight());
    if (!below) return std::nullopt;
    return below->getStateMerkleHash();
}

// The leaves are the hashes of the re-executed states in working set order, followed by the
// previous state root if there is one. create() appends them in the same sequence; changing one
// side alone makes built blocks fail import.
void MainBlockService::verifyStateMerkle(const MainBlock& block,
                                         const std::vector<std::shared_ptr<const State>>& states,
                                         const Block& tip) const {
    std::vector<std::string> leaves;
    leaves.reserve(states.size() + 1);
    for (const auto& state : states) leaves.push_back(state->getHash());
    if (auto previous = previousStateRoot(tip)) leaves.push_back(*previous);
    // No leaf at all has no root, and so never matches.
    if (leaves.empty() || HashUtils::merkleRoot(leaves) != block.getStateMerkleHash()) {
        throw ValidationException("State merkle mismatch on re-execution at " + where(block));
    }
}

// The leaves are the receipt hashes in execution order. An empty list is refused before a root is
// computed, so a block whose execution produced no receipt does not pass.
void MainBlockService::verifyReceiptMerkle(const MainBlock& block, const std::vector<ReceiptPtr>& receipts) const {
    std::vector<std::string> leaves;
    leaves.reserve(receipts.size());
    for (const auto& receipt : receipts) leaves.push_back(receipt->getHash());
    if (leaves.empty() || HashUtils::merkleRoot(leaves) != block.getReceiptMerkleHash()) {
        throw ValidationException("Receipt merkle mismatch on re-execution at " + where(block));
    }
}

MainBlock& MainBlockService::save(MainBlock& block) const { return c_.mainBlockRepo.save(block); }

// ---- Building

MainBlockService::BlockPtr MainBlockService::create() {
    c_.syncAspect.annotated();
    WriteGuard guard(c_.chainLock);
    // No transaction spans the build: a failed attempt would doom it, while the drops between attempts must
    // stay. Under the write lock nothing else changes the chain, so the separate reads see one state. Each
    // attempt is one read-only transaction (the first also reads the tip, the producer and the candidates), so
    // that the reads do not pay a BEGIN and a COMMIT each; nothing in it is caught and carried on.
    return [&] {
        // States left in the pool by earlier work would otherwise enter the first attempt's
        // execution and its state root.
        c_.statePool.clear();
        // The timestamp is fixed once for all attempts. Pending transactions are filtered against
        // it and the reward is created with it, so a later attempt must not take a new one.
        const int64_t timestamp = c_.clock.nowMillis();
        const std::string& key = c_.nodeKeyHolder.getPublicKeyAsHexString();
        // Set as the last step of prepare(), so that tip, height, wallet, reward and list are
        // filled once and reused by later attempts. While it is false, a failure comes from the
        // preparation and is not blamed on a pending transaction.
        bool prepared = false;
        std::shared_ptr<Block> tip;
        int64_t height = 0;
        std::string wallet;
        std::optional<std::string> previousRoot;
        std::shared_ptr<RewardTx> reward;
        std::vector<TxPtr> list;
        const auto prepare = [&] {
            tip = lastBlock();
            // The next height is the tip's plus one, and adding one to the largest int64_t would
            // be undefined behaviour.
            if (tip->getHeight() == std::numeric_limits<int64_t>::max())
                throw std::overflow_error("Block height out of range");
            height = tip->getHeight() + 1;
            wallet = promoterStateOf(c_.stateManager, key)->getWalletAddress();
            auto pendingSelection = transactions(timestamp, {wallet, c_.consensusProperties.getGenesisAddress()});
            std::vector<TxPtr> selected;
            for (const auto& pending : pendingSelection) selected.push_back(confirmedOf(*pending));
            reward = c_.txManager.createRewardTx(timestamp, height, wallet);
            selected.push_back(reward);
            // Kind order of the execution list; selection order within a kind.
            list = TransactionOrder::byKind(std::move(selected));
            previousRoot = previousStateRoot(*tip);
            prepared = true;
        };

        // A block of the execution list's transactions and the working set's states; not signed.
        const auto assemble = [&](std::vector<ReceiptPtr> receipts) {
            MainBlock::PromoterStateList promoterStates;
            MainBlock::AccountStateList accountStates;
            MainBlock::TokenStateList tokenStates;
            std::vector<std::string> stateHashes;
            for (const auto& state : c_.statePool.stateList()) {
                stateHashes.push_back(state->getHash());
                // The block receives clones, so its state lists stay as they are when the pool is
                // cleared or its states change later. The hash above is taken from the original in
                // the same pass, which keeps the leaf order equal to the order of the working set.
                auto copy = state->clone();
                switch (copy->kind()) {
                    case StateKind::PROMOTER:
                        promoterStates.push_back(std::static_pointer_cast<PromoterState>(copy));
                        break;
                    case StateKind::ACCOUNT:
                        accountStates.push_back(std::static_pointer_cast<AccountState>(copy));
                        break;
                    case StateKind::TOKEN:
                    case StateKind::TOKEN_BALANCE:
                        tokenStates.push_back(copy);
                        break;
                }
            }
            // Must stay the last leaf, as in verifyStateMerkle().
            if (previousRoot) stateHashes.push_back(*previousRoot);
            std::vector<std::string> txHashes;
            for (const auto& tx : list) txHashes.push_back(tx->getHash());
            std::vector<std::string> receiptHashes;
            for (const auto& receipt : receipts) receiptHashes.push_back(receipt->getHash());
            std::string stateRoot = HashUtils::merkleRoot(stateHashes);
            std::string txRoot = HashUtils::merkleRoot(txHashes);
            std::string receiptRoot = HashUtils::merkleRoot(receiptHashes);

            // The block hash covers the timestamp, height, previous hash, producer key and the
            // three roots, so it can only be computed once execution is finished. A retry that
            // drops a transaction therefore needs a new hash and a new signature.
            std::string hash = Block::generateHash(timestamp, height, tip->getHash(), key,
                                                   MainBlock::payloadOf(txRoot, stateRoot, receiptRoot));
            // The signature is made over the raw bytes of the hash, not over its hexadecimal text.
            std::string signature =
                SignatureUtils::sign(ByteUtils::fromHexString(hash), c_.nodeKeyHolder.getPrivateKey());

            auto block = std::make_shared<MainBlock>(timestamp, height, tip->getHash(), hash, signature, key, txRoot,
                                                     stateRoot, receiptRoot);
            block->setRewardTxList(ofKind<RewardTx>(list));
            block->setPromoterTxList(ofKind<PromoterTx>(list));
            block->setExitPromoterTxList(ofKind<ExitPromoterTx>(list));
            block->setTransferTxList(ofKind<TransferTx>(list));
            block->setSlashingTxList(ofKind<SlashingTx>(list));
            block->setTokenTxList(ofKind<TokenTx>(list));
            block->setPromoterStateList(std::move(promoterStates));
            block->setAccountStateList(std::move(accountStates));
            block->setTokenStateList(std::move(tokenStates));
            block->setReceipts(std::move(receipts));
            return block;
        };
        // The pending transaction of the list with this hash; the reward's failure is the caller's.
        const auto pendingOf = [&](const std::string& hash) -> TxPtr {
            if (hash == reward->getHash()) return nullptr;
            auto match = std::find_if(list.begin(), list.end(), [&](const TxPtr& tx) {
                return tx->kind() != TransactionKind::REWARD && tx->getHash() == hash;
            });
            if (match == list.end()) {
                throw std::logic_error("Block building: the failed transaction " + hash + " is not in the block");
            }
            return *match;
        };

        // Each pass either returns a block, throws, or removes at least the blamed transaction
        // from the list, so the loop ends. In the extreme only the reward is left, and a failure
        // of the reward is thrown to the caller.
        while (true) {
            TxPtr x;
            std::string message;
            try {
                auto receipts = c_.mainBlockRepo.database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
                    // The selection's read-ahead serves the reward and the execution in this transaction; it
                    // goes with the transaction, on every way out.
                    struct ReadAheadScope {
                        StatePool& pool;
                        ~ReadAheadScope() { pool.clearReadAhead(); }
                    } scope{c_.statePool};
                    if (!prepared) prepare();
                    return c_.txManager.processTransactions(list, wallet, height);
                });
                auto block = assemble(std::move(receipts));
                // Successful execution is not enough: the assembled block is also put through the
                // in-block checks as a receiver would run them, and a refused pending transaction
                // is dropped just like one that failed to execute.
                auto refused = refusedByPeers(*block);
                if (!refused) return block;
                x = pendingOf(refused->first);
                if (!x) throw ValidationException(refused->second);
                message = std::move(refused->second);
            } catch (const VelmoraTxManager::TransactionApplyException& e) {
                if (!prepared) throw;
                const TxPtr& failed = e.getTx();
                // Without a transaction to blame, or with the reward to blame, another attempt
                // would fail in the same way, so the exception goes on to the caller.
                if (!failed || failed->kind() == TransactionKind::REWARD) throw;
                x = pendingOf(failed->getHash());
                if (!x) throw;
                message = e.what();
            }
            logger_->warn("Dropping unminable tx {} from {}: {}", x->getHash(), x->getSenderAddress(), message);
            // The drop happens after the attempt's read-only transaction has ended, so it is kept
            // even if a later attempt throws.
            c_.txManager.dropUnconfirmed(x->getHash());
            // Later nonces of the same sender go too, because they depend on the dropped one. With
            // nonces 5, 6 and 7 in the list and 6 failing, 6 and 7 leave the list and 5 stays.
            // Only the failed transaction is removed from the pending pool, so 7 may be selected
            // again by a later build.
            std::erase_if(list, [&](const TxPtr& tx) {
                return tx->kind() != TransactionKind::REWARD && tx->getSenderAddress() == x->getSenderAddress() &&
                       tx->getNonce() >= x->getNonce();
            });
            // The attempt left changed states in the pool, and the next one has to start from the
            // committed states.
            c_.statePool.clear();
        }
    }();
}

// Runs the in-block checks on a copy of the block in its received form, so that differences
// introduced by the wire encoding show up before the block leaves. Returns the hash and message of
// the first refused transaction, or nothing if all pass; create() decides whether that transaction
// can be dropped.
std::optional<std::pair<std::string, std::string>> MainBlockService::refusedByPeers(const MainBlock& block) const {
    // What does not decode names no transaction: it ends the build.
    const auto received = WireForm::asReceived(block);
    // In kind order, the reward last; the signatures verified together, as block validation does.
    const auto txs = TransactionOrder::ofBlock(*received, true);
    // These are raw pointers into txs. As txs is declared first, it is destroyed after the
    // verdicts object that receives them.
    std::vector<const Transaction*> covered;
    for (const auto& tx : txs) covered.push_back(tx.get());
    SignatureVerdicts verdicts(c_.blockValidator.verificationPool(), &c_.blockValidator.admittedSignatures(),
                               std::move(covered));
    for (const auto& tx : txs) {
        try {
            c_.blockValidator.checkInBlock(*tx, received->getHeight(), received->getTimestamp());
        } catch (const std::exception& e) {
            // Any error of a transaction's checks refuses the block at the peers, a refusal or not.
            return std::pair(tx->getHash(), std::string(e.what()));
        }
    }
    return std::nullopt;
}

// Selects up to a block's capacity of executable pending transactions by reading the pools page by
// page. The reward is not part of the result; create() adds it on top. A capacity of zero or less
// selects nothing, which gives a block with the reward alone.
std::vector<MainBlockService::UPtr> MainBlockService::transactions(int64_t timestamp,
                                                                   const std::vector<std::string>& accounts) const {
    const int32_t capacity = c_.consensusProperties.getBlockCapacity();
    if (capacity <= 0) return {};
    std::vector<UPtr> candidates;
    std::vector<UPtr> selection;
    for (int32_t page = 0;; ++page) {
        // Equal fees in arrival order, so that the pages of one pass neither overlap nor leave gaps.
        AppPageRequest request(page, capacity, {"id"}, SortDirection::ASC);
        std::vector<UPtr> fetched;
        using PoolPage = std::vector<UPtr> (VelmoraTxManager::*)(const AppPageRequest&) const;
        // Every pool is read with the same page number and a full page size, so one round can
        // fetch up to five times the capacity.
        for (PoolPage pool :
             {&VelmoraTxManager::unTransferTx, &VelmoraTxManager::unPromoterTx, &VelmoraTxManager::unExitPromoterTx,
              &VelmoraTxManager::unSlashingTx, &VelmoraTxManager::unTokenTx}) {
            auto part = (c_.txManager.*pool)(request);
            fetched.insert(fetched.end(), part.begin(), part.end());
        }
        for (const auto& tx : fetched) {
            if (!c_.timestampRule.violationInBlock(tx->getTimestamp(), timestamp)) candidates.push_back(tx);
        }
        // The filter runs again over all candidates gathered so far, not just the new page,
        // because a later page may hold the nonce that was missing between two earlier
        // transactions of a sender.
        selection = filterTransactions(candidates, accounts);
        bool short_ = selection.size() < static_cast<std::size_t>(capacity);
        // Fewer rows than one page over all five pools together means that no single pool filled
        // its page, so all are exhausted. With a capacity of 100, a total of 99 ends the search,
        // while 100 may cost one more round that brings nothing.
        bool full = fetched.size() >= static_cast<std::size_t>(capacity);
        if (!short_ || !full || page == std::numeric_limits<int32_t>::max()) break;
    }
    if (selection.size() > static_cast<std::size_t>(capacity)) selection.resize(static_cast<std::size_t>(capacity));
    return selection;
}

// Keeps, for each sender, the run of transactions that starts at the committed nonce, has no gap
// and stays within the committed balance. Senders appear in the order of their first candidate,
// which decides who is cut when the selection exceeds the capacity.
std::vector<MainBlockService::UPtr> MainBlockService::filterTransactions(
    const std::vector<UPtr>& candidates, const std::vector<std::string>& accounts) const {
    std::vector<std::string> senders;
    std::unordered_map<std::string, std::vector<UPtr>> bySender;
    for (const auto& tx : candidates) {
        auto [it, inserted] = bySender.try_emplace(tx->getSenderAddress());
        if (inserted) senders.push_back(tx->getSenderAddress());
        it->second.push_back(tx);
    }
    // Each sender's committed balance and nonce come from one read of all their accounts, together with the
    // recipients' and the given accounts, which the execution reads next.
    std::vector<std::string> ahead(senders);
    ahead.insert(ahead.end(), accounts.begin(), accounts.end());
    for (const auto& tx : candidates) {
        if (tx->kind() != TransactionKind::TRANSFER) continue;
        if (const auto& to = dynamic_cast<const UnconfirmedTransferTx&>(*tx).getRecipientAddress())
            ahead.push_back(*to);
    }
    c_.stateManager.readAhead(ahead, {});
    std::vector<UPtr> result;
    for (const auto& sender : senders) {
        auto& txs = bySender[sender];
        Decimal balance = c_.stateManager.walletBalanceByAddress(sender);
        int64_t nonce = c_.stateManager.nonceByAddress(sender);
        // The sort is stable, so among transactions with the same nonce the earlier candidate
        // comes first. Once it is taken the expected nonce moves on, and the duplicate stops the
        // run.
        std::stable_sort(txs.begin(), txs.end(),
                         [](const UPtr& a, const UPtr& b) { return a->getNonce() < b->getNonce(); });
        for (const auto& tx : txs) {
            // With a committed nonce of 4 and pending nonces 4, 5 and 7, the first two are taken
            // and 7 ends the run. A nonce below the committed one also ends it, even if usable
            // ones follow.
            if (tx->getNonce() != nonce) break;
            Decimal remaining = balance - TransactionCost::of(*tx);
            // Costs add up over the run: a balance of 10 with costs 6 and 5 admits the first and
            // stops at the second, which would leave -1. Spending exactly to zero is allowed.
            // Later transactions cannot be taken either, since their nonces would leave a gap.
            if (remaining.signum() < 0) break;
            balance = std::move(remaining);
            ++nonce;
            result.push_back(tx);
        }
    }
    return result;
}

// ---- Epoch pages

void MainBlockService::attachTransactions(const std::vector<BlockPtr>& blocks) const {
    if (blocks.empty()) return;
    VelmoraTxManager::Blocks links;
    std::vector<std::shared_ptr<const Block>> receiptLinks;
    for (const auto& block : blocks) {
        links.push_back(block);
        receiptLinks.push_back(block);
    }
    auto rewards = byHeight(c_.txManager.rewardTxByBlocks(links));
    auto promoters = byHeight(c_.txManager.promoterTxByBlocks(links));
    auto exits = byHeight(c_.txManager.exitPromoterTxByBlocks(links));
    auto transfers = byHeight(c_.txManager.transferTxByBlocks(links));
    auto slashings = byHeight(c_.txManager.slashingTxByBlocks(links));
    auto tokens = byHeight(c_.txManager.tokenTxByBlocks(links));
    auto receipts = byHeight(c_.receiptService.allByBlockIn(receiptLinks));
    for (const auto& block : blocks) {
        int64_t h = block->getHeight();
        block->setRewardTxList(take(rewards, h));
        block->setPromoterTxList(take(promoters, h));
        block->setExitPromoterTxList(take(exits, h));
        block->setTransferTxList(take(transfers, h));
        block->setSlashingTxList(take(slashings, h));
        block->setTokenTxList(take(tokens, h));
        block->setReceipts(take(receipts, h));
        // The state lists are reset here, so attachCurrentStates() has to run after this method or
        // its lists would be lost.
        block->setPromoterStateList({});
        block->setAccountStateList({});
        block->setTokenStateList({});
    }
}

// Attaches the states as they are now, not as they were at the block's height, so callers choose
// the block that may carry them. The lists share the returned state objects instead of cloning
// them.
void MainBlockService::attachCurrentStates(MainBlock& block) const {
    auto warnIfCut = [&](const char* name, std::size_t size) {
        // A list of exactly MAX_WIRE_LIST entries is still sent. A longer one is emptied
        // completely instead of shortened, so a receiver gets either the full list or none of it.
        if (size <= MAX_WIRE_LIST) return false;
        logger_->warn("The {} list of block #{} holds {} states, more than a message carries; it is sent empty", name,
                      block.getHeight(), size);
        return true;
    };
    MainBlock::PromoterStateList promoters;
    for (const auto& state : c_.stateManager.allPromoterStates()) {
        promoters.push_back(std::const_pointer_cast<PromoterState>(state));
    }
    if (warnIfCut("promoter state", promoters.size())) promoters.clear();
    MainBlock::AccountStateList accounts;
    for (const auto& state : c_.stateManager.allAccountStates()) {
        accounts.push_back(std::const_pointer_cast<AccountState>(state));
    }
    if (warnIfCut("account state", accounts.size())) accounts.clear();
    MainBlock::TokenStateList tokens;
    for (const auto& state : c_.stateManager.allTokenStates()) tokens.push_back(std::const_pointer_cast<State>(state));
    if (warnIfCut("token state", tokens.size())) tokens.clear();
    block.setPromoterStateList(std::move(promoters));
    block.setAccountStateList(std::move(accounts));
    block.setTokenStateList(std::move(tokens));
}

// Drops blocks from the low end until the encoded sizes fit the budget. Callers rely on the
// highest block staying, since that is the one that can carry the current states.
void MainBlockService::fitToFrame(std::vector<BlockPtr>& blocks) const {
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const auto& block : blocks) {
        sizes.push_back(encodedSize(*block));
        total += sizes.back();
    }
    // At a budget of 100, sizes 60, 50 and 30 sum to 140; dropping the first leaves 80, so two
    // blocks stay. The last block is kept even if it exceeds the budget alone, because the loop
    // stops at one remaining block.
    std::size_t cut = 0;
    while (total > PAGE_BYTE_BUDGET && blocks.size() - cut > 1) total -= sizes[cut++];
    if (cut > 0) blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(cut));
}

MainBlockService::EpochPage MainBlockService::blocksPage(int64_t epochIndex, SyncMode syncMode, int64_t beforeHeight,
                                                         int32_t limit, std::optional<int64_t> floor) const {
    return readOnly([&] {
        EpochPage page;
        auto genesis = c_.genesisBlockRepo.findOneByEpochIndex(epochIndex);
        if (!genesis) return page;
        // The epoch's main blocks start right after its genesis: a genesis at 100 with an epoch
        // height of 10 covers 101 to 110. epochTop is set before the window is checked, so a page
        // without blocks still reports it.
        const int64_t begin = genesis->getHeight() + 1;
        page.epochTop = genesis->getHeight() + c_.consensusProperties.getEpochHeight();
        auto window =
            PeerTipHint::pageWindow(begin, page.epochTop, lastBlock()->getHeight(), beforeHeight, limit, floor);
        if (!window) return page;
        page.blocks =
            c_.mainBlockRepo.findAllByHeightInOrderByHeight(HeightRange::inclusive(window->first, window->second));
        if (syncMode == SyncMode::FULL) attachTransactions(page.blocks);
        // The height after epochTop belongs to the next epoch's genesis, so only main blocks
        // beyond that count as a later epoch. States are attached only if, in addition, the page
        // ends at the height lastBlock() reports.
        bool nothingAbove = !c_.mainBlockRepo.findFirstByHeightGreaterThan(page.epochTop + 1);
        if (nothingAbove && !page.blocks.empty() && page.blocks.back()->getHeight() == lastBlock()->getHeight()) {
            attachCurrentStates(*page.blocks.back());
        }
        // Has to come last, because the sizes include the transactions and states attached above.
        fitToFrame(page.blocks);
        return page;
    });
}

// Passes the epoch to the consumer in ascending chunks, so that only one chunk of blocks is loaded
// at a time. The consumer runs inside the surrounding read, which therefore lasts until it has
// handled the last chunk, and it owns the blocks it is given.
void MainBlockService::streamEpoch(int64_t epochIndex, SyncMode syncMode,
                                   const std::function<void(std::vector<BlockPtr>&&)>& consumer,
                                   int32_t chunkHeights) const {
    readOnly([&] {
        auto genesis = c_.genesisBlockRepo.findOneByEpochIndex(epochIndex);
        if (!genesis) return 0;
        const int64_t begin = genesis->getHeight() + 1;
        const int64_t top = genesis->getHeight() + c_.consensusProperties.getEpochHeight();
        // The block that takes the current states: the epoch's last stored one, unless blocks above the
        // next epoch's genesis exist.
        std::optional<int64_t> stateHeight;
        if (!c_.mainBlockRepo.findFirstByHeightGreaterThan(top + 1)) {
            auto highest = c_.mainBlockRepo.findFirstByHeightLessThanOrderByHeightDesc(top + 1);
            // The nearest block below the limit may belong to an earlier epoch when this one has
            // no stored blocks; the lower bound rules that out.
            if (highest && highest->getHeight() >= begin) stateHeight = highest->getHeight();
        }
        // A chunk size of zero or less becomes one, since the loop would otherwise not advance.
        // With heights 101 to 110 and a step of 4, the chunks are 101-104, 105-108 and 109-110.
        const int64_t step = std::max<int32_t>(chunkHeights, 1);
        for (int64_t from = begin; from <= top; from += step) {
            int64_t to = std::min(top, from + step - 1);
            std::vector<int64_t> heights;
            for (int64_t h = from; h <= to; ++h) heights.push_back(h);
            auto blocks = c_.mainBlockRepo.findAllByHeightInOrderByHeight(heights);
            // A range without stored blocks is skipped, so the consumer never receives an empty
            // chunk and back() below is valid. The scan goes on, as later ranges may still hold
            // blocks.
            if (blocks.empty()) continue;
            if (syncMode == SyncMode::FULL) attachTransactions(blocks);
            if (stateHeight && blocks.back()->getHeight() == *stateHeight) attachCurrentStates(*blocks.back());
            consumer(std::move(blocks));
        }
        return 0;
    });
}

// Collects the streamed chunks into one list, in ascending height. The whole epoch is held in
// memory at once, which streamEpoch() avoids.
std::vector<MainBlockService::BlockPtr> MainBlockService::blocksByEpochIndex(int64_t epochIndex,
                                                                             SyncMode syncMode) const {
    std::vector<BlockPtr> all;
    streamEpoch(epochIndex, syncMode, [&](std::vector<BlockPtr>&& chunk) {
        all.insert(all.end(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
    });
    return all;
}

}  // namespace velmora
