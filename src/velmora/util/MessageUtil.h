#pragma once

#include <memory>

#include "velmora/model/message/AccountStateMessage.h"
#include "velmora/model/message/BaseMainBlockMessage.h"
#include "velmora/model/message/ExitPromoterTransactionMessage.h"
#include "velmora/model/message/GenesisBlockMessage.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/model/message/PromoterStateMessage.h"
#include "velmora/model/message/PromoterTransactionMessage.h"
#include "velmora/model/message/ReceiptMessage.h"
#include "velmora/model/message/RewardTransactionMessage.h"
#include "velmora/model/message/SlashingTransactionMessage.h"
#include "velmora/model/message/TokenStateMessage.h"
#include "velmora/model/message/TokenTransactionMessage.h"
#include "velmora/model/message/TransferTransactionMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"

namespace velmora {

class Message;
class MainBlock;
class GenesisBlock;
class State;
class AccountState;
class PromoterState;
class Receipt;
class TransferTx;
class PromoterTx;
class ExitPromoterTx;
class RewardTx;
class SlashingTx;
class TokenTx;
class UnconfirmedTransaction;
class UnconfirmedTransferTx;
class UnconfirmedPromoterTx;
class UnconfirmedExitPromoterTx;
class UnconfirmedSlashingTx;
class UnconfirmedTokenTx;
struct TransferTxRequest;
struct PromoterTxRequest;
struct ExitPromoterTxRequest;
struct TokenTxRequest;

// Conversions between ledger records, API request bodies and peer-to-peer messages. Every value is carried
// unchanged (decimals keep their scale, hashes and signatures are never recomputed) into a new result;
// records made here are not stored (id 0) and not attached to a block. Stateless; safe on any thread.
class MessageUtil {
public:
    MessageUtil() = delete;

    // Blocks.
    static MainBlockMessage ofBlock(const MainBlock& block);
    static GenesisBlockMessage ofBlock(const GenesisBlock& block);
    // The proposal of a freshly built and signed block, converted as ofBlock does. std::invalid_argument when
    // the record has no signature or no public key.
    static PendingBlockMessage ofPendingBlock(const MainBlock& block);
    // A main-block or pending-block message; transactionsCount 0, epochIndex 0.
    static std::shared_ptr<MainBlock> ofMessage(const BaseMainBlockMessage& message);
    static std::shared_ptr<GenesisBlock> ofMessage(const GenesisBlockMessage& message);

    // States and receipts.
    static AccountStateMessage ofState(const AccountState& state);
    // The exited and banned flags and the offences do not travel.
    static PromoterStateMessage ofState(const PromoterState& state);
    // Kind 0 for a TokenState, 1 for a TokenBalanceState; std::logic_error "Not a token state: <kind>" for
    // any other state.
    static TokenStateMessage ofTokenState(const State& state);
    static ReceiptMessage ofReceipt(const Receipt& receipt);
    static std::shared_ptr<AccountState> ofMessage(const AccountStateMessage& message);
    // Neither exited nor banned, no offences.
    static std::shared_ptr<PromoterState> ofMessage(const PromoterStateMessage& message);
    // A TokenState for kind 0, else a TokenBalanceState, the token id and holder taken from the address.
    static std::shared_ptr<State> ofMessage(const TokenStateMessage& message);
    static std::shared_ptr<Receipt> ofMessage(const ReceiptMessage& message);

    // Confirmed transactions.
    static TransferTransactionMessage ofTx(const TransferTx& tx);
    static PromoterTransactionMessage ofTx(const PromoterTx& tx);
    static ExitPromoterTransactionMessage ofTx(const ExitPromoterTx& tx);
    static RewardTransactionMessage ofTx(const RewardTx& tx);
    static SlashingTransactionMessage ofTx(const SlashingTx& tx);
    static TokenTransactionMessage ofTx(const TokenTx& tx);
    static std::shared_ptr<TransferTx> ofMessage(const TransferTransactionMessage& message);
    static std::shared_ptr<PromoterTx> ofMessage(const PromoterTransactionMessage& message);
    static std::shared_ptr<ExitPromoterTx> ofMessage(const ExitPromoterTransactionMessage& message);
    static std::shared_ptr<RewardTx> ofMessage(const RewardTransactionMessage& message);
    static std::shared_ptr<SlashingTx> ofMessage(const SlashingTransactionMessage& message);
    static std::shared_ptr<TokenTx> ofMessage(const TokenTransactionMessage& message);

    // Pending transactions. ofUTx: the message of the record's kind; std::logic_error "Wrong type" for a
    // kind it does not know.
    static std::shared_ptr<Message> ofUTx(const UnconfirmedTransaction& tx);
    static TransferTransactionMessage ofUTransferTx(const UnconfirmedTransferTx& tx);
    static PromoterTransactionMessage ofUPromoterTx(const UnconfirmedPromoterTx& tx);
    static ExitPromoterTransactionMessage ofUExitPromoterTx(const UnconfirmedExitPromoterTx& tx);
    static SlashingTransactionMessage ofUSlashingTx(const UnconfirmedSlashingTx& tx);
    static TokenTransactionMessage ofUTokenTx(const UnconfirmedTokenTx& tx);
    static std::shared_ptr<UnconfirmedTransferTx> ofUnMessage(const TransferTransactionMessage& message);
    static std::shared_ptr<UnconfirmedPromoterTx> ofUnMessage(const PromoterTransactionMessage& message);
    static std::shared_ptr<UnconfirmedExitPromoterTx> ofUnMessage(const ExitPromoterTransactionMessage& message);
    static std::shared_ptr<UnconfirmedSlashingTx> ofUnMessage(const SlashingTransactionMessage& message);
    static std::shared_ptr<UnconfirmedTokenTx> ofUnMessage(const TokenTransactionMessage& message);

    // Request bodies. std::bad_optional_access when a required member is absent; nothing is made then.
    static std::shared_ptr<UnconfirmedTransferTx> ofRequest(const TransferTxRequest& request);
    static std::shared_ptr<UnconfirmedPromoterTx> ofUnRequest(const PromoterTxRequest& request);
    static std::shared_ptr<UnconfirmedExitPromoterTx> ofUnRequest(const ExitPromoterTxRequest& request);
    static std::shared_ptr<UnconfirmedTokenTx> ofUnRequest(const TokenTxRequest& request);
};

}  // namespace velmora
