/*
 * Builds confirmed transactions from pending ones, with one overload for each kind. The shared
 * fields go first and in the same order everywhere (timestamp, fee, sender, hash, signature,
 * public key), followed by the fields of the kind itself. The nonce is not a constructor argument,
 * so each overload sets it before returning. Hash and signature are carried over and not
 * recomputed, so a field that is changed or left out here would no longer agree with them.
 */
#include "velmora/util/TxUtil.h"

#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"

namespace velmora {

TransferTx TxUtil::of(const UnconfirmedTransferTx& p) {
    TransferTx tx(p.getTimestamp(), p.getFee(), p.getSenderAddress(), p.getHash(), p.getSignature(), p.getPublicKey(),
                  p.getAmount(), p.getRecipientAddress(), p.getData());
    tx.setNonce(p.getNonce());
    return tx;
}

// The promoter key comes before the amount here, while a transfer passes its amount first; the
// arguments are positional, so the order matters.
PromoterTx TxUtil::of(const UnconfirmedPromoterTx& p) {
    PromoterTx tx(p.getTimestamp(), p.getFee(), p.getSenderAddress(), p.getHash(), p.getSignature(), p.getPublicKey(),
                  p.getPromoterKey(), p.getAmount());
    tx.setNonce(p.getNonce());
    return tx;
}

ExitPromoterTx TxUtil::of(const UnconfirmedExitPromoterTx& p) {
    ExitPromoterTx tx(p.getTimestamp(), p.getFee(), p.getSenderAddress(), p.getHash(), p.getSignature(),
                      p.getPublicKey(), p.getPromoterKey());
    tx.setNonce(p.getNonce());
    return tx;
}

// The evidence is passed as two pairs, each hash directly followed by the signature of the same
// letter.
SlashingTx TxUtil::of(const UnconfirmedSlashingTx& p) {
    SlashingTx tx(p.getTimestamp(), p.getFee(), p.getSenderAddress(), p.getHash(), p.getSignature(), p.getPublicKey(),
                  p.getOffenderPublicKey(), p.getSlot(), p.getStageId(), p.getHashA(), p.getSignatureA(), p.getHashB(),
                  p.getSignatureB());
    tx.setNonce(p.getNonce());
    return tx;
}

// The token fields follow the order TokenPayload writes them in: op, tokenId, symbol, name,
// decimals, cap, amount, recipient.
TokenTx TxUtil::of(const UnconfirmedTokenTx& p) {
    TokenTx tx(p.getTimestamp(), p.getFee(), p.getSenderAddress(), p.getHash(), p.getSignature(), p.getPublicKey(),
               p.getOp(), p.getTokenId(), p.getSymbol(), p.getName(), p.getDecimals(), p.getCap(), p.getAmount(),
               p.getRecipient());
    tx.setNonce(p.getNonce());
    return tx;
}

}  // namespace velmora
