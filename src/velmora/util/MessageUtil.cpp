/*
 * Copies chain objects field by field into messages and back, and builds unconfirmed transactions
 * from request bodies. A block conversion runs each of its lists through convertAll, which calls
 * the single-item function for the element type, so the block functions rest on those for
 * transactions, states and receipts. Confirmed and unconfirmed transactions share the same message
 * types; on the way back the caller picks the form by calling ofMessage or ofUnMessage. Hashes and
 * signatures are carried over as they stand, with no check here that they match the other fields.
 */
#include "velmora/util/MessageUtil.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/State.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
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

namespace velmora {

namespace {

// The prefixes ofMessage strips from the address of a token state message. If they differ from
// what the address holds, the prefix stays inside the token ID.
constexpr std::string_view kTokenPrefix = "token:";
constexpr std::string_view kTokenBalancePrefix = "tokbal:";

// The caller names Out because it cannot be deduced from the parameters. The result has one
// element for each input, in the same order and with duplicates kept, and an empty list gives an
// empty one. An exception from convert discards the partial result and reaches the caller.
template <class Out, class In, class Convert>
std::vector<Out> convertAll(const std::vector<In>& in, Convert convert) {
    std::vector<Out> out;
    out.reserve(in.size());
    for (const auto& element : in) out.push_back(convert(element));
    return out;
}

// Supplies the kind's name for the error text in ofTokenState. The switch has no default label, so
// a compiler can warn when an enumerator is added without a case; a value that matches no case
// gets the plain name after the switch.
const char* stateKindName(StateKind kind) {
    switch (kind) {
        case StateKind::ACCOUNT:
            return "AccountState";
        case StateKind::PROMOTER:
            return "PromoterState";
        case StateKind::TOKEN:
            return "TokenState";
        case StateKind::TOKEN_BALANCE:
            return "TokenBalanceState";
    }
    return "State";
}

}  // namespace

// ---- blocks ----

MainBlockMessage MessageUtil::ofBlock(const MainBlock& block) {
    // The lists hold pointers, which the lambdas dereference without a test, so no entry may be
    // null. The type pointed to selects the overload of ofTx or ofState.
    auto rewards =
        convertAll<RewardTransactionMessage>(block.getRewardTxList(), [](const auto& tx) { return ofTx(*tx); });
    auto promoters =
        convertAll<PromoterTransactionMessage>(block.getPromoterTxList(), [](const auto& tx) { return ofTx(*tx); });
    auto exits = convertAll<ExitPromoterTransactionMessage>(block.getExitPromoterTxList(),
                                                            [](const auto& tx) { return ofTx(*tx); });
    auto transfers =
        convertAll<TransferTransactionMessage>(block.getTransferTxList(), [](const auto& tx) { return ofTx(*tx); });
    auto slashings =
        convertAll<SlashingTransactionMessage>(block.getSlashingTxList(), [](const auto& tx) { return ofTx(*tx); });
    auto promoterStates =
        convertAll<PromoterStateMessage>(block.getPromoterStateList(), [](const auto& s) { return ofState(*s); });
    auto accountStates =
        convertAll<AccountStateMessage>(block.getAccountStateList(), [](const auto& s) { return ofState(*s); });
    auto receipts = convertAll<ReceiptMessage>(block.getReceipts(), [](const auto& r) { return ofReceipt(*r); });
    auto tokens = convertAll<TokenTransactionMessage>(block.getTokenTxList(), [](const auto& tx) { return ofTx(*tx); });
    // These entries are seen through the base class State, so ofTokenState has to find the
    // concrete class at run time. An entry that is neither a token nor a token balance throws, and
    // no block message is made.
    auto tokenStates =
        convertAll<TokenStateMessage>(block.getTokenStateList(), [](const auto& s) { return ofTokenState(*s); });
    // Height comes first and the timestamp third, and the token lists follow the receipts at the
    // end. The header fields are read from the block and each list is moved once, so the order in
    // which the arguments are evaluated does not matter.
    return MainBlockMessage(block.getHeight(), block.getPreviousHash(), block.getTimestamp(), block.getHash(),
                            block.getSignature(), block.getPublicKey(), block.getTransactionMerkleHash(),
                            block.getStateMerkleHash(), block.getReceiptMerkleHash(), std::move(rewards),
                            std::move(promoters), std::move(exits), std::move(transfers), std::move(slashings),
                            std::move(promoterStates), std::move(accountStates), std::move(receipts), std::move(tokens),
                            std::move(tokenStates));
}

// The test comes before the conversion, so a block lacking either field is refused before its
// lists are copied. Otherwise the message wraps exactly what ofBlock gives.
PendingBlockMessage MessageUtil::ofPendingBlock(const MainBlock& block) {
    if (block.getSignature().empty() || block.getPublicKey().empty()) {
        throw std::invalid_argument("A pending block needs the block's signature and public key");
    }
    return PendingBlockMessage(ofBlock(block));
}

// Unlike the main block's message, this one is given the epoch index. In place of transaction and
// state lists it gets the active promoters and the anchor count.
GenesisBlockMessage MessageUtil::ofBlock(const GenesisBlock& block) {
    return GenesisBlockMessage(block.getHeight(), block.getPreviousHash(), block.getTimestamp(), block.getHash(),
                               block.getSignature(), block.getPublicKey(), block.getEpochIndex(),
                               block.getActivePromoters(), block.getActiveAnchorCount());
}

// Reverses ofBlock for a main block. Each list element becomes a new object held by a shared
// pointer, so the block does not refer back to the message's elements.
std::shared_ptr<MainBlock> MessageUtil::ofMessage(const BaseMainBlockMessage& message) {
    auto rewards = convertAll<std::shared_ptr<RewardTx>>(message.getRewardTransactions(),
                                                         [](const auto& m) { return ofMessage(m); });
    auto promoters = convertAll<std::shared_ptr<PromoterTx>>(message.getPromoterTransactionMessages(),
                                                             [](const auto& m) { return ofMessage(m); });
    auto exits = convertAll<std::shared_ptr<ExitPromoterTx>>(message.getExitPromoterTransactions(),
                                                             [](const auto& m) { return ofMessage(m); });
    auto transfers = convertAll<std::shared_ptr<TransferTx>>(message.getTransferTransactions(),
                                                             [](const auto& m) { return ofMessage(m); });
    auto slashings = convertAll<std::shared_ptr<SlashingTx>>(message.getSlashingTransactions(),
                                                             [](const auto& m) { return ofMessage(m); });
    auto promoterStates = convertAll<std::shared_ptr<PromoterState>>(message.getPromoterStateMessages(),
                                                                     [](const auto& m) { return ofMessage(m); });
    auto accountStates = convertAll<std::shared_ptr<AccountState>>(message.getAccountStates(),
                                                                   [](const auto& m) { return ofMessage(m); });
    auto receipts =
        convertAll<std::shared_ptr<Receipt>>(message.getReceipts(), [](const auto& m) { return ofMessage(m); });
    auto tokens = convertAll<std::shared_ptr<TokenTx>>(message.getTokenTransactions(),
                                                       [](const auto& m) { return ofMessage(m); });
    // Pointers to the base class, because one list can mix tokens and token balances; ofMessage
    // chooses the class from each message's kind.
    auto tokenStates =
        convertAll<std::shared_ptr<State>>(message.getTokenStateMessages(), [](const auto& m) { return ofMessage(m); });
    // The timestamp comes before the height here, while the message constructor in ofBlock takes
    // the height first. ofBlock passes neither a transaction count nor an epoch index to the
    // message, so both are set to zero here and do not survive a round trip.
    return std::make_shared<MainBlock>(
        message.getTimestamp(), message.getHeight(), message.getPreviousHash(), message.getHash(),
        message.getSignature(), message.getPublicKey(), message.getTransactionMerkleHash(),
        message.getStateMerkleHash(), message.getReceiptMerkleHash(), std::move(rewards), std::move(promoters),
        std::move(exits), std::move(transfers), std::move(slashings), std::move(promoterStates),
        std::move(accountStates), std::move(receipts), /*transactionsCount=*/0, /*epochIndex=*/int64_t{0},
        std::move(tokens), std::move(tokenStates));
}

std::shared_ptr<GenesisBlock> MessageUtil::ofMessage(const GenesisBlockMessage& message) {
    auto block =
        std::make_shared<GenesisBlock>(message.getTimestamp(), message.getHeight(), message.getPreviousHash(),
                                       message.getHash(), message.getSignature(), message.getPublicKey(),
                                       message.getEpochIndex(), message.getPromoters(), message.getActiveAnchorCount());
    // Derived from the list and not read from the message, so a message with three promoters gives
    // a count of 3.
    block->setPromotersCount(static_cast<int32_t>(message.getPromoters().size()));
    return block;
}

// ---- states and receipts ----

AccountStateMessage MessageUtil::ofState(const AccountState& state) {
    // The hash is the second argument for the message but the last one when ofMessage rebuilds the
    // state. Promoter states differ in the same way.
    return AccountStateMessage(state.getAddress(), state.getHash(), state.getBalance(), state.getNonce());
}

PromoterStateMessage MessageUtil::ofState(const PromoterState& state) {
    return PromoterStateMessage(state.getAddress(), state.getHash(), state.getWalletAddress(), state.getCreateDate());
}

// Packs two classes of state into one message type, told apart by the third argument: 0 for a
// token, 1 for a token balance. ofMessage branches on the same number, so both functions must
// change together.
TokenStateMessage MessageUtil::ofTokenState(const State& state) {
    if (const auto* token = dynamic_cast<const TokenState*>(&state)) {
        // The closing 0 fills the place where a token balance puts its amount.
        return TokenStateMessage(token->getAddress(), token->getHash(), 0, token->getSymbol(), token->getName(),
                                 token->getDecimals(), token->getCap(), token->getTotalSupply(), token->getIssuer(), 0);
    }
    if (const auto* holding = dynamic_cast<const TokenBalanceState*>(&state)) {
        // Symbol, name, decimals, cap, supply and issuer go out empty or zero, and ofMessage does
        // not read them for this kind. The token ID and the holder have no fields of their own
        // here: ofMessage recovers them from the address.
        return TokenStateMessage(holding->getAddress(), holding->getHash(), 1, "", "", 0, 0, 0, "",
                                 holding->getBalance());
    }
    // For the kind ACCOUNT the text reads "Not a token state: AccountState".
    throw std::logic_error(std::string("Not a token state: ") + stateKindName(state.kind()));
}

// The result sits between two hashes, the transaction's first and the receipt's own last. The
// reverse conversion keeps this order.
ReceiptMessage MessageUtil::ofReceipt(const Receipt& receipt) {
    return ReceiptMessage(receipt.getTransactionHash(), receipt.getResult(), receipt.getHash());
}

std::shared_ptr<AccountState> MessageUtil::ofMessage(const AccountStateMessage& message) {
    return std::make_shared<AccountState>(message.getAddress(), message.getBalance(), message.getNonce(),
                                          message.getHash());
}

std::shared_ptr<PromoterState> MessageUtil::ofMessage(const PromoterStateMessage& message) {
    return std::make_shared<PromoterState>(message.getAddress(), message.getWalletAddress(), message.getCreateDate(),
                                           message.getHash());
}

// Kind 0 builds a token; every other number is read as a token balance, not just the 1 that
// ofTokenState writes.
std::shared_ptr<State> MessageUtil::ofMessage(const TokenStateMessage& message) {
    std::string_view address = message.getAddress();
    if (message.getKind() == 0) {
        // Shortens only the view, so the message keeps its full address. An address without the
        // prefix is used unchanged: token:T1 and T1 both give T1.
        if (address.starts_with(kTokenPrefix)) address.remove_prefix(kTokenPrefix.size());
        return std::make_shared<TokenState>(std::string(address), message.getSymbol(), message.getName(),
                                            message.getDecimals(), message.getCap(), message.getTotalSupply(),
                                            message.getIssuer(), message.getHash());
    }
    if (address.starts_with(kTokenBalancePrefix)) address.remove_prefix(kTokenBalancePrefix.size());
    // The first colon after the prefix separates the token ID from the holder: tokbal:T1:abc gives
    // T1 and abc. Later colons stay in the holder, so tokbal:T1:a:b gives T1 and a:b.
    const std::size_t colon = address.find(':');
    std::string tokenId(address.substr(0, colon));
    // Without a colon the whole text has already become the token ID and the holder is left empty.
    // The test is needed because npos + 1 wraps to 0, which would make the holder a second copy of
    // the token ID.
    std::string holder = colon == std::string_view::npos ? std::string() : std::string(address.substr(colon + 1));
    return std::make_shared<TokenBalanceState>(std::move(tokenId), std::move(holder), message.getBalance(),
                                               message.getHash());
}

std::shared_ptr<Receipt> MessageUtil::ofMessage(const ReceiptMessage& message) {
    return std::make_shared<Receipt>(message.getTransactionHash(), message.getResult(), message.getHash());
}

// ---- confirmed transactions ----

TransferTransactionMessage MessageUtil::ofTx(const TransferTx& tx) {
    TransferTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                                 tx.getPublicKey(), tx.getAmount(), tx.getRecipientAddress(), tx.getData());
    // The nonce is not among the constructor arguments, so it takes a second step. Each conversion
    // that builds a transaction or its message repeats this; leaving the step out would still
    // compile, but the source's nonce would not be carried over.
    m.setNonce(tx.getNonce());
    return m;
}

// The promoter key follows the sender's public key and comes before the amount. In a transfer the
// amount holds that place, so the two argument lists cannot be copied from one another.
PromoterTransactionMessage MessageUtil::ofTx(const PromoterTx& tx) {
    PromoterTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                                 tx.getPublicKey(), tx.getPromoterKey(), tx.getAmount());
    m.setNonce(tx.getNonce());
    return m;
}

// Only the promoter key follows the six leading fields; an exit message is given no amount.
ExitPromoterTransactionMessage MessageUtil::ofTx(const ExitPromoterTx& tx) {
    ExitPromoterTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(),
                                     tx.getSignature(), tx.getPublicKey(), tx.getPromoterKey());
    m.setNonce(tx.getNonce());
    return m;
}

// The reward takes the place the amount has in a transfer, with the recipient after it.
RewardTransactionMessage MessageUtil::ofTx(const RewardTx& tx) {
    RewardTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                               tx.getPublicKey(), tx.getReward(), tx.getRecipientAddress());
    m.setNonce(tx.getNonce());
    return m;
}

// Two hashes travel with their signatures as pairs, A before B. Each signature must stay with its
// own hash: exchanging the two signatures would leave every field filled but break both pairs.
SlashingTransactionMessage MessageUtil::ofTx(const SlashingTx& tx) {
    SlashingTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                                 tx.getPublicKey(), tx.getOffenderPublicKey(), tx.getSlot(), tx.getStageId(),
                                 tx.getHashA(), tx.getSignatureA(), tx.getHashB(), tx.getSignatureB());
    m.setNonce(tx.getNonce());
    return m;
}

// The operation is copied without being looked at, and the other fields go along whatever it is. A
// new operation therefore needs no change here unless it brings a new field.
TokenTransactionMessage MessageUtil::ofTx(const TokenTx& tx) {
    TokenTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                              tx.getPublicKey(), tx.getOp(), tx.getTokenId(), tx.getSymbol(), tx.getName(),
                              tx.getDecimals(), tx.getCap(), tx.getAmount(), tx.getRecipient());
    m.setNonce(tx.getNonce());
    return m;
}

// Builds the confirmed class. The same message given to ofUnMessage yields the unconfirmed one,
// since none of the fields copied here tells which form it was made from.
std::shared_ptr<TransferTx> MessageUtil::ofMessage(const TransferTransactionMessage& m) {
    auto tx =
        std::make_shared<TransferTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(), m.getSignature(),
                                     m.getPublicKey(), m.getAmount(), m.getRecipientAddress(), m.getData());
    tx->setNonce(m.getNonce());
    return tx;
}

std::shared_ptr<PromoterTx> MessageUtil::ofMessage(const PromoterTransactionMessage& m) {
    auto tx = std::make_shared<PromoterTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                           m.getSignature(), m.getPublicKey(), m.getPromoterKey(), m.getAmount());
    tx->setNonce(m.getNonce());
    return tx;
}

std::shared_ptr<ExitPromoterTx> MessageUtil::ofMessage(const ExitPromoterTransactionMessage& m) {
    auto tx = std::make_shared<ExitPromoterTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                               m.getSignature(), m.getPublicKey(), m.getPromoterKey());
    tx->setNonce(m.getNonce());
    return tx;
}

// Rewards are rebuilt in confirmed form only: ofUTx has no branch for them, and none of the
// ofUnMessage overloads here takes a reward message.
std::shared_ptr<RewardTx> MessageUtil::ofMessage(const RewardTransactionMessage& m) {
    auto tx = std::make_shared<RewardTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                         m.getSignature(), m.getPublicKey(), m.getReward(), m.getRecipientAddress());
    tx->setNonce(m.getNonce());
    return tx;
}

// Reads the fields in the order ofTx passes them, so each hash stays paired with its signature
// through a round trip.
std::shared_ptr<SlashingTx> MessageUtil::ofMessage(const SlashingTransactionMessage& m) {
    auto tx =
        std::make_shared<SlashingTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(), m.getSignature(),
                                     m.getPublicKey(), m.getOffenderPublicKey(), m.getSlot(), m.getStageId(),
                                     m.getHashA(), m.getSignatureA(), m.getHashB(), m.getSignatureB());
    tx->setNonce(m.getNonce());
    return tx;
}

// All fields are copied for each operation, so one that is empty or zero in the message stays so
// in the transaction.
std::shared_ptr<TokenTx> MessageUtil::ofMessage(const TokenTransactionMessage& m) {
    auto tx = std::make_shared<TokenTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                        m.getSignature(), m.getPublicKey(), m.getOp(), m.getTokenId(), m.getSymbol(),
                                        m.getName(), m.getDecimals(), m.getCap(), m.getAmount(), m.getRecipient());
    tx->setNonce(m.getNonce());
    return tx;
}

// ---- pending transactions ----

std::shared_ptr<Message> MessageUtil::ofUTx(const UnconfirmedTransaction& tx) {
    // Tries the concrete classes one after another, and the first cast that succeeds decides. A
    // class derived from one tested here would have to be tested before its base, or it would be
    // sent as the base.
    if (const auto* t = dynamic_cast<const UnconfirmedTransferTx*>(&tx)) {
        // The helper returns a plain message by value; wrapping it in a shared pointer lets
        // callers handle whichever type results through the base class Message.
        return std::make_shared<TransferTransactionMessage>(ofUTransferTx(*t));
    }
    if (const auto* t = dynamic_cast<const UnconfirmedPromoterTx*>(&tx)) {
        return std::make_shared<PromoterTransactionMessage>(ofUPromoterTx(*t));
    }
    if (const auto* t = dynamic_cast<const UnconfirmedExitPromoterTx*>(&tx)) {
        return std::make_shared<ExitPromoterTransactionMessage>(ofUExitPromoterTx(*t));
    }
    if (const auto* t = dynamic_cast<const UnconfirmedSlashingTx*>(&tx)) {
        return std::make_shared<SlashingTransactionMessage>(ofUSlashingTx(*t));
    }
    if (const auto* t = dynamic_cast<const UnconfirmedTokenTx*>(&tx)) {
        return std::make_shared<TokenTransactionMessage>(ofUTokenTx(*t));
    }
    // Reached by a class with no branch above, so a new unconfirmed transaction type needs a
    // helper and a branch here before it can be sent this way.
    throw std::logic_error("Wrong type");
}

// Passes the same fields in the same order as ofTx does for a confirmed transfer. The two have to
// stay in step, because both ofMessage and ofUnMessage read this message type.
TransferTransactionMessage MessageUtil::ofUTransferTx(const UnconfirmedTransferTx& tx) {
    TransferTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                                 tx.getPublicKey(), tx.getAmount(), tx.getRecipientAddress(), tx.getData());
    m.setNonce(tx.getNonce());
    return m;
}

PromoterTransactionMessage MessageUtil::ofUPromoterTx(const UnconfirmedPromoterTx& tx) {
    PromoterTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                                 tx.getPublicKey(), tx.getPromoterKey(), tx.getAmount());
    m.setNonce(tx.getNonce());
    return m;
}

ExitPromoterTransactionMessage MessageUtil::ofUExitPromoterTx(const UnconfirmedExitPromoterTx& tx) {
    ExitPromoterTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(),
                                     tx.getSignature(), tx.getPublicKey(), tx.getPromoterKey());
    m.setNonce(tx.getNonce());
    return m;
}

// The pairs of hash and signature keep the order used for a confirmed slashing, A before B, so
// either reverse conversion can read them.
SlashingTransactionMessage MessageUtil::ofUSlashingTx(const UnconfirmedSlashingTx& tx) {
    SlashingTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                                 tx.getPublicKey(), tx.getOffenderPublicKey(), tx.getSlot(), tx.getStageId(),
                                 tx.getHashA(), tx.getSignatureA(), tx.getHashB(), tx.getSignatureB());
    m.setNonce(tx.getNonce());
    return m;
}

// Matches ofTx for a confirmed token transaction argument for argument; a field added to one has
// to be added to the other.
TokenTransactionMessage MessageUtil::ofUTokenTx(const UnconfirmedTokenTx& tx) {
    TokenTransactionMessage m(tx.getTimestamp(), tx.getFee(), tx.getSenderAddress(), tx.getHash(), tx.getSignature(),
                              tx.getPublicKey(), tx.getOp(), tx.getTokenId(), tx.getSymbol(), tx.getName(),
                              tx.getDecimals(), tx.getCap(), tx.getAmount(), tx.getRecipient());
    m.setNonce(tx.getNonce());
    return m;
}

// Reverses ofUTransferTx. The hash and signature are taken from the message and not computed
// again, so they still belong to the fields the sender signed only if none of those was changed.
std::shared_ptr<UnconfirmedTransferTx> MessageUtil::ofUnMessage(const TransferTransactionMessage& m) {
    auto tx = std::make_shared<UnconfirmedTransferTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                                      m.getSignature(), m.getPublicKey(), m.getAmount(),
                                                      m.getRecipientAddress(), m.getData());
    tx->setNonce(m.getNonce());
    return tx;
}

std::shared_ptr<UnconfirmedPromoterTx> MessageUtil::ofUnMessage(const PromoterTransactionMessage& m) {
    auto tx =
        std::make_shared<UnconfirmedPromoterTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                                m.getSignature(), m.getPublicKey(), m.getPromoterKey(), m.getAmount());
    tx->setNonce(m.getNonce());
    return tx;
}

std::shared_ptr<UnconfirmedExitPromoterTx> MessageUtil::ofUnMessage(const ExitPromoterTransactionMessage& m) {
    auto tx =
        std::make_shared<UnconfirmedExitPromoterTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                                    m.getSignature(), m.getPublicKey(), m.getPromoterKey());
    tx->setNonce(m.getNonce());
    return tx;
}

// The arguments are the same as for the confirmed slashing in ofMessage; only the class built
// differs.
std::shared_ptr<UnconfirmedSlashingTx> MessageUtil::ofUnMessage(const SlashingTransactionMessage& m) {
    auto tx = std::make_shared<UnconfirmedSlashingTx>(m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(),
                                                      m.getSignature(), m.getPublicKey(), m.getOffenderPublicKey(),
                                                      m.getSlot(), m.getStageId(), m.getHashA(), m.getSignatureA(),
                                                      m.getHashB(), m.getSignatureB());
    tx->setNonce(m.getNonce());
    return tx;
}

// Copies the operation as it is, without testing that it is a known one or that the fields suit
// it.
std::shared_ptr<UnconfirmedTokenTx> MessageUtil::ofUnMessage(const TokenTransactionMessage& m) {
    auto tx = std::make_shared<UnconfirmedTokenTx>(
        m.getTimestamp(), m.getFee(), m.getSenderAddress(), m.getHash(), m.getSignature(), m.getPublicKey(), m.getOp(),
        m.getTokenId(), m.getSymbol(), m.getName(), m.getDecimals(), m.getCap(), m.getAmount(), m.getRecipient());
    tx->setNonce(m.getNonce());
    return tx;
}

// ---- request bodies ----

std::shared_ptr<UnconfirmedTransferTx> MessageUtil::ofRequest(const TransferTxRequest& r) {
    // Read first, so a missing nonce throws before a transaction is built. value() throws
    // std::bad_optional_access on an absent field, so a caller has to check the body beforehand or
    // catch that.
    const int64_t nonce = r.nonce.value();
    // C++ leaves the evaluation order of these arguments open, so with several fields missing it
    // is not fixed which one throws. The recipient address and the data are passed on without
    // value(), so their absence is not tested here.
    auto tx = std::make_shared<UnconfirmedTransferTx>(
        r.timestamp.value(), r.fee.value(), r.senderAddress.value(), r.hash.value(), r.senderSignature.value(),
        r.senderPublicKey.value(), r.amount.value(), r.recipientAddress, r.data);
    tx->setNonce(nonce);
    return tx;
}

std::shared_ptr<UnconfirmedPromoterTx> MessageUtil::ofUnRequest(const PromoterTxRequest& r) {
    const int64_t nonce = r.nonce.value();
    // The request's validatorKey goes where ofUnMessage passes the promoter key: the two names
    // stand for the same constructor argument.
    auto tx = std::make_shared<UnconfirmedPromoterTx>(
        r.timestamp.value(), r.fee.value(), r.senderAddress.value(), r.hash.value(), r.senderSignature.value(),
        r.senderPublicKey.value(), r.validatorKey.value(), r.amount.value());
    tx->setNonce(nonce);
    return tx;
}

std::shared_ptr<UnconfirmedExitPromoterTx> MessageUtil::ofUnRequest(const ExitPromoterTxRequest& r) {
    const int64_t nonce = r.nonce.value();
    // As for a promoter request, validatorKey fills the promoter key's place. All the fields read
    // here are required, since each goes through value().
    auto tx = std::make_shared<UnconfirmedExitPromoterTx>(r.timestamp.value(), r.fee.value(), r.senderAddress.value(),
                                                          r.hash.value(), r.senderSignature.value(),
                                                          r.senderPublicKey.value(), r.validatorKey.value());
    tx->setNonce(nonce);
    return tx;
}

std::shared_ptr<UnconfirmedTokenTx> MessageUtil::ofUnRequest(const TokenTxRequest& r) {
    const int64_t nonce = r.nonce.value();
    // The operation and the signed header fields must be present. A missing token ID, symbol or
    // name becomes an empty string and missing decimals become 0, so after this call an absent
    // field looks the same as one sent empty or zero. Cap, amount and recipient are handed on as
    // the request holds them.
    auto tx = std::make_shared<UnconfirmedTokenTx>(
        r.timestamp.value(), r.fee.value(), r.senderAddress.value(), r.hash.value(), r.senderSignature.value(),
        r.senderPublicKey.value(), r.op.value(), r.tokenId.value_or(""), r.symbol.value_or(""), r.name.value_or(""),
        r.decimals.value_or(0), r.cap, r.amount, r.recipient);
    tx->setNonce(nonce);
    return tx;
}

}  // namespace velmora
