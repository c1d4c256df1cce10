/*
 * Pages through pending promoter transactions by promoter key, alone or together with the sender.
 * Each method only supplies the where clause; the inherited page runs it once for the total and
 * once for the rows.
 */
#include "velmora/repo/UPromoterTransactionRepo.h"

namespace velmora {

Page<UTransactionRepo::Ptr> UPromoterTransactionRepo::findByPromoterKey(const std::string& promoterKey,
                                                                        const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            q.sql(" where ").sql(mapper_.kindAlias(TransactionKind::PROMOTER)).sql(".promoter_key = ").str(promoterKey);
        },
        request);
}

Page<UTransactionRepo::Ptr> UPromoterTransactionRepo::findBySenderAddressAndPromoterKey(
    const std::string& senderAddress, const std::string& promoterKey, const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            // The sender is on the base row t, but the key is on the promoter kind row, so the
            // condition needs both aliases.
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
