#pragma once

#include <memory>

#include "velmora/model/message/ExitPromoterTransactionMessage.h"
#include "velmora/model/message/PromoterTransactionMessage.h"
#include "velmora/model/message/SlashingTransactionMessage.h"
#include "velmora/model/message/TokenTransactionMessage.h"
#include "velmora/model/message/TransferTransactionMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class LedgerExecutor;
class VelmoraTxManager;

// Takes a gossiped transaction of one kind off a connection and hands it to the pending pool. The admission
// runs on the ledger executor, after the connection's earlier admissions, so that the I/O threads stay free
// while it waits for the chain lock and the database; its error comes back to this position and travels on
// to the error policy at the end of the pipeline. Nothing is answered, forwarded or logged here: the pool
// broadcasts what it admits. One instance serves every connection of both pipelines.
template <class M>
class TxGossipHandler : public MessageHandler<M> {
public:
    TxGossipHandler(VelmoraTxManager& txManager, LedgerExecutor& executor) noexcept
        : txManager_(txManager), executor_(executor) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<M> message) override;

private:
    VelmoraTxManager& txManager_;
    LedgerExecutor& executor_;
};

extern template class TxGossipHandler<TransferTransactionMessage>;
extern template class TxGossipHandler<SlashingTransactionMessage>;
extern template class TxGossipHandler<PromoterTransactionMessage>;
extern template class TxGossipHandler<ExitPromoterTransactionMessage>;
extern template class TxGossipHandler<TokenTransactionMessage>;

// Position 15: transfers (type 5).
class TransferTxHandler final : public TxGossipHandler<TransferTransactionMessage> {
public:
    using TxGossipHandler::TxGossipHandler;
};

// Position 16: slashing reports (type 20).
class SlashingTxHandler final : public TxGossipHandler<SlashingTransactionMessage> {
public:
    using TxGossipHandler::TxGossipHandler;
};

// Position 17: promoter registrations (type 6).
class PromoterTxHandler final : public TxGossipHandler<PromoterTransactionMessage> {
public:
    using TxGossipHandler::TxGossipHandler;
};

// Position 18: promoter exits (type 22).
class ExitPromoterTxHandler final : public TxGossipHandler<ExitPromoterTransactionMessage> {
public:
    using TxGossipHandler::TxGossipHandler;
};

// Position 19: token operations (type 7).
class TokenTxHandler final : public TxGossipHandler<TokenTransactionMessage> {
public:
    using TxGossipHandler::TxGossipHandler;
};

}  // namespace velmora
