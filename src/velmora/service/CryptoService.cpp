/*
 * Goes from a phrase to a root key, from there to a derived key, and from public key bytes to an
 * address; the steps are left to collaborators and key types, with a phrase check and the wiping
 * of the seed added here.
 */
#include "velmora/service/CryptoService.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "velmora/model/dictionary/PhraseLength.h"
#include "velmora/model/dto/ECKey.h"

namespace velmora {

CryptoService::CryptoService(const SeedPhraseGenerator& seedPhraseGenerator, const SeedCalculator& seedCalculator,
                             const DerivationKeysHelper& derivationKeysHelper,
                             const SeedPhraseValidator& seedPhraseValidator)
    : seedPhraseGenerator_(seedPhraseGenerator),
      seedCalculator_(seedCalculator),
      derivationKeysHelper_(derivationKeysHelper),
      seedPhraseValidator_(seedPhraseValidator) {}

std::string CryptoService::generateSeedPhrase() const {
    return seedPhraseGenerator_.createSeedPhrase(PhraseLength::TWELVE);
}

ExtendedKey CryptoService::getMasterKey(std::string_view seedPhrase) const {
    // The message never carries the phrase.
    if (!seedPhraseValidator_.isValid(seedPhrase)) throw std::invalid_argument("Invalid seed phrase");
    Bytes seed = seedCalculator_.calculateSeed(seedPhrase);
    ExtendedKey root = ExtendedKey::root(seed);
    // Wiped once root() has read it, since the seed yields the root key. OPENSSL_cleanse is used
    // because a plain memset on a dying buffer may be optimised away.
    OPENSSL_cleanse(seed.data(), seed.size());
    return root;
}

ExtendedKey CryptoService::defaultDerivationKey(const ExtendedKey& masterKeys) const {
    return derivationKeysHelper_.derive(masterKeys, DerivationKeysHelper::DEFAULT_DERIVATION_KEY);
}

// Different encodings of one key are different bytes, and so give different addresses.
std::string CryptoService::addressOf(ByteSpan publicKey) const { return ECKey(publicKey, false).getAddress(); }

bool CryptoService::isValidAddress(std::string_view address, ByteSpan publicKey) const {
    return address == addressOf(publicKey);
}

}  // namespace velmora
