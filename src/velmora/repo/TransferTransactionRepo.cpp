/*
 * Pages through transfers that have a listed sender or a listed recipient. The sender is a column
 * of the base row t and the recipient one of the transfer's kind row, whose alias comes from
 * mapper_.
 */
#include "velmora/repo/TransferTransactionRepo.h"

namespace velmora {

Page<TransactionRepo::Ptr> TransferTransactionRepo::findAllBySenderAddressInOrRecipientAddressIn(
    const std::vector<std::string>& senders, const std::vector<std::string>& recipients,
    const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            q.sql(" where (t.sender_address in ")
                .in(senders)
                .sql(" or ")
                .sql(mapper_.kindAlias(TransactionKind::TRANSFER))
                .sql(".recipient_address in ")
                .in(recipients)
                .sql(")");
        },
        request);
}

}  // namespace velmora
