/*
 * Pages through promoter transactions by promoter key, alone or together with the sender. Each
 * method passes page() a callback that writes the whole where clause.
 */
#include "velmora/repo/PromoterTransactionRepo.h"

namespace velmora {

Page<TransactionRepo::Ptr> PromoterTransactionRepo::findByPromoterKey(const std::string& promoterKey,
                                                                      const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            // promoter_key belongs to the kind's own table, so its alias is asked from the mapper,
            // while common columns such as sender_address use `t`.
            q.sql(" where ").sql(mapper_.kindAlias(TransactionKind::PROMOTER)).sql(".promoter_key = ").str(promoterKey);
        },
        request);
}

Page<TransactionRepo::Ptr> PromoterTransactionRepo::findBySenderAddressAndPromoterKey(
    const std::string& senderAddress, const std::string& promoterKey, const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            q.sql(" where t.sender_address = ")
                .str(senderAddress)
                .sql(" and ")
                .sql(mapper_.kindAlias(TransactionKind::PROMOTER))
                .sql(".promoter_key = ")
                .str(promoterKey);
        },
        request);
}

}  // namespace velmora
