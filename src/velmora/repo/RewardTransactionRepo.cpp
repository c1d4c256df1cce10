/*
 * Finds REWARD rows by recipient: both methods only append a where clause on the alias that
 * mapper_ gives for that kind and leave the rest of the query to list and page.
 */
#include "velmora/repo/RewardTransactionRepo.h"

namespace velmora {

std::vector<TransactionRepo::Ptr> RewardTransactionRepo::findAllByRecipientAddress(const std::string& recipient) const {
    return list([&](Query& q) {
        q.sql(" where ").sql(mapper_.kindAlias(TransactionKind::REWARD)).sql(".recipient_address = ").str(recipient);
    });
}

Page<TransactionRepo::Ptr> RewardTransactionRepo::findAllByRecipientAddressIn(
    const std::vector<std::string>& recipients, const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            // An empty recipients list becomes "in (NULL)", which matches no row.
            q.sql(" where ")
                .sql(mapper_.kindAlias(TransactionKind::REWARD))
                .sql(".recipient_address in ")
                .in(recipients);
        },
        request);
}

}  // namespace velmora
