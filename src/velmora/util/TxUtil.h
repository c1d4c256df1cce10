#pragma once

namespace velmora {

class UnconfirmedTransferTx;
class UnconfirmedPromoterTx;
class UnconfirmedExitPromoterTx;
class UnconfirmedSlashingTx;
class UnconfirmedTokenTx;
class TransferTx;
class PromoterTx;
class ExitPromoterTx;
class SlashingTx;
class TokenTx;

// Turns a pending record into a new, unsaved confirmed record of its twin kind: same content, nonce, hash
// and signature (the preimages are equal, so both stay valid), id 0 and no block link. Validates nothing.
class TxUtil {
public:
    TxUtil() = delete;

    static TransferTx of(const UnconfirmedTransferTx& pending);
    static PromoterTx of(const UnconfirmedPromoterTx& pending);
    static ExitPromoterTx of(const UnconfirmedExitPromoterTx& pending);
    static SlashingTx of(const UnconfirmedSlashingTx& pending);
    static TokenTx of(const UnconfirmedTokenTx& pending);
};

}  // namespace velmora
