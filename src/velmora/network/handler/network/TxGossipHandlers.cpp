#include "velmora/network/handler/network/TxGossipHandlers.h"

#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

template <class M>
void TxGossipHandler<M>::handle(HandlerContext& ctx, std::unique_ptr<M> message) {
    // Converted here, on the connection's strand: a record the conversion refuses never reaches the pool.
    std::shared_ptr<UnconfirmedTransaction> record = MessageUtil::ofUnMessage(*message);
    VelmoraTxManager& txManager = txManager_;
    // add, not addFromPeer: the refusal has to reach the error policy, which decides whether to close.
    ctx.offload(executor_, [&txManager, record = std::move(record)] { txManager.add(record); });
}

template class TxGossipHandler<TransferTransactionMessage>;
template class TxGossipHandler<SlashingTransactionMessage>;
template class TxGossipHandler<PromoterTransactionMessage>;
template class TxGossipHandler<ExitPromoterTransactionMessage>;
template class TxGossipHandler<TokenTransactionMessage>;

}  // namespace velmora
