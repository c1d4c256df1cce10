#pragma once

#include <memory>

#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"

namespace velmora {

class UnconfirmedTransferTx;
class UnconfirmedPromoterTx;
class UnconfirmedExitPromoterTx;
class UnconfirmedTokenTx;

// Turns a validated request body into the pending transaction of its kind, values unchanged. Refuses, before
// anything is made: a value the transaction needs that the body lacks, with ConstraintViolationException
// ("{member}: must not be null" for each, in declaration order); then a fee or coin amount whose 10^-8
// units do not fit 64 bits, with AmountOutOfRangeException.
class TxRequestConverter {
public:
    TxRequestConverter() = delete;

    static std::shared_ptr<UnconfirmedTransferTx> convert(const TransferTxRequest& request);
    static std::shared_ptr<UnconfirmedPromoterTx> convert(const PromoterTxRequest& request);
    static std::shared_ptr<UnconfirmedExitPromoterTx> convert(const ExitPromoterTxRequest& request);
    // An absent token id, symbol or name becomes "", absent decimals 0; cap, amount and recipient stay absent.
    static std::shared_ptr<UnconfirmedTokenTx> convert(const TokenTxRequest& request);
};

}  // namespace velmora
