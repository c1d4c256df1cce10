#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmora/component/core/genesis/GenesisBundle.h"
#include "velmora/component/core/genesis/GenesisInputs.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// Computes a chain's genesis deterministically: every node minting the same inputs with the same signer key
// gets byte for byte the same states, blocks and signatures. Stateless; safe on any thread.
class GenesisMinter {
public:
    // The minted genesis before signing.
    struct Unsigned {
        GenesisInputs inputs;
        std::string signerPublicKey;
        std::vector<AccountState> accountStates;    // treasury, anchor wallets, founder, distribution, dev fund
        std::vector<PromoterState> promoterStates;  // one per anchor, in anchor order
        std::string stateRoot;
        std::string mainHash;
        std::string genesisHash;

        GenesisBundle finish(const std::string& mainSignature, const std::string& genesisSignature) const;
    };

    // Signs with the secret (64 hex digits of a scalar in 1 .. n-1; std::invalid_argument otherwise, the
    // secret never shown). The cap error of mintUnsigned passes on.
    static GenesisBundle mint(const GenesisInputs& inputs, std::string_view signerSecret);
    // Rebuilds a genesis file's genesis and checks its pins; the blocks keep the file's signatures.
    // GenesisSpecException for an unsupported version or a pin that does not match; the errors of
    // GenesisInputs::of and the cap error pass on.
    static GenesisBundle rebuild(const GenesisSpec& spec);
    // Every record and hash, no signature. std::runtime_error "Genesis cap-invariant violated: ..." when the
    // opening balances exceed the maximum supply.
    static Unsigned mintUnsigned(const GenesisInputs& inputs, const std::string& signerPublicKey);
    // Whether the Base64 signature of the hash verifies under the key; false for anything malformed.
    static bool verify(std::string_view hash, std::string_view signature, ByteSpan publicKey) noexcept;

    // A secret that can sign: exactly 64 hex digits whose value lies in 1 .. n-1.
    static bool isValidSignerSecret(std::string_view secret);
    // The compressed public key of a valid secret, 66 lowercase hex characters.
    static std::string signerPublicKeyOf(std::string_view secret);
};

}  // namespace velmora
