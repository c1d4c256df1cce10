#pragma once

#include <string>
#include <string_view>

#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/model/dto/ExtendedKey.h"
#include "velmora/util/Bytes.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora {

// The node's way to seed phrases, keys and addresses. Stateless beyond its collaborators, which must outlive it;
// safe on any thread.
class CryptoService {
public:
    CryptoService(const SeedPhraseGenerator& seedPhraseGenerator, const SeedCalculator& seedCalculator,
                  const DerivationKeysHelper& derivationKeysHelper, const SeedPhraseValidator& seedPhraseValidator);

    // A new twelve-word phrase.
    std::string generateSeedPhrase() const;
    // The root key of a valid phrase (empty passphrase). Throws std::invalid_argument "Invalid seed phrase".
    ExtendedKey getMasterKey(std::string_view seedPhrase) const;
    // The key at "m/0/0/0" below `masterKeys`.
    ExtendedKey defaultDerivationKey(const ExtendedKey& masterKeys) const;
    // "0x" and the first 20 bytes of the Keccak-256 of the bytes as given; any bytes have an address.
    std::string addressOf(ByteSpan publicKey) const;
    // True exactly when `address` is addressOf(publicKey) as text (lowercase form only).
    bool isValidAddress(std::string_view address, ByteSpan publicKey) const;

private:
    const SeedPhraseGenerator& seedPhraseGenerator_;
    const SeedCalculator& seedCalculator_;
    const DerivationKeysHelper& derivationKeysHelper_;
    const SeedPhraseValidator& seedPhraseValidator_;
};

}  // namespace velmora
