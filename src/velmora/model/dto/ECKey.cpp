/*
 * Builds a key from a private scalar, from public bytes or from a parent key, and uses it to sign,
 * verify and give an address. Wherever a scalar is set, derivePublic() follows at once, so the two
 * halves match; a public-only key leaves private_ empty, which getPrivate() and sign() test first.
 */
#include "velmora/model/dto/ECKey.h"

#include <stdexcept>

#include "velmora/util/AddressUtils.h"
#include "velmora/util/Ecdsa.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

const BigInt& ECKey::curveOrder() { return Ecdsa::curveOrder(); }

ECKey::ECKey(ByteSpan privateKey) : private_(Ecdsa::fromBytes(privateKey)) { derivePublic(); }

ECKey::ECKey(ByteSpan bytes, bool isPrivate) {
    if (isPrivate) {
        private_ = Ecdsa::fromBytes(bytes);
        derivePublic();
    } else {
        public_.assign(bytes.begin(), bytes.end());
    }
}

ECKey::ECKey(ByteSpan childBytes, const ECKey& parent) {
    if (!parent.private_) throw std::logic_error("Unable to derive a child key. Parent private key is not provided");
    // Reducing mod n keeps the child scalar in 0..n-1: a parent of n-1 plus child bytes worth 3
    // gives 2.
    private_ = (Ecdsa::fromBytes(childBytes) + *parent.private_) % curveOrder();
    derivePublic();
}

// Dereferences private_, so the scalar must be set before this call.
void ECKey::derivePublic() { public_ = Ecdsa::publicKeyOf(*private_); }

const Bytes& ECKey::getPublic() const { return public_; }

Bytes ECKey::getPrivate() const {
    if (!private_) return {};
    return Ecdsa::scalarBytes(*private_);
}

bool ECKey::isPrivateEmpty() const { return !private_.has_value(); }

std::string ECKey::getAddress() const { return AddressUtils::bytesToAddress(HashUtils::keccak256(public_)); }

Bytes ECKey::sign(ByteSpan hash) const {
    if (!private_) throw std::logic_error("Unable to sign the data. Private key is not provided");
    return Ecdsa::sign(hash, *private_);
}

bool ECKey::verify(ByteSpan hash, ByteSpan der) const { return Ecdsa::verify(hash, der, public_); }

}  // namespace velmora
