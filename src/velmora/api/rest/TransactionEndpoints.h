#pragma once

namespace velmora {

class RestRouter;
class VelmoraTxManager;
class ReceiptService;

// The transaction resources under "/api/v1/transactions/": transfers, token operations, validator
// registrations and exits (listed, read by hash, submitted signed), rewards (read only) and the receipt of a
// confirmed transaction. Stateless: every call goes to the transaction facade or the receipt service.
class TransactionEndpoints {
public:
    TransactionEndpoints() = delete;

    static void addTo(RestRouter& router, VelmoraTxManager& txManager, ReceiptService& receiptService);
};

}  // namespace velmora
