/*
 * Pages through the transactions of one token. The condition uses the kind table's alias, since
 * token_id belongs to the kind row, not the base row.
 */
#include "velmora/repo/TokenTransactionRepo.h"

namespace velmora {

Page<TransactionRepo::Ptr> TokenTransactionRepo::findByTokenId(const std::string& tokenId,
                                                               const AppPageRequest& request) const {
    return page(
        [&](Query& q) {
            q.sql(" where ").sql(mapper_.kindAlias(TransactionKind::TOKEN)).sql(".token_id = ").str(tokenId);
        },
        request);
}

}  // namespace velmora
