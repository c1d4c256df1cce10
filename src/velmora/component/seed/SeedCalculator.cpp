/*
 * Derives a seed by normalising both texts, joining the fixed key and the passphrase into a salt,
 * and running PBKDF2 over the phrase. Each normalised text is paired with a guard that overwrites
 * it when the calculation ends, even by an exception.
 */
#include "velmora/component/seed/SeedCalculator.h"

#include <openssl/crypto.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "velmora/model/crypto/KeyConstants.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

// Wipes a text however the calculation ends.
struct WipedText {
    std::string& text;
    ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

std::string SeedCalculator::normalizeNfkd(std::string_view utf8) {
    // ICU takes lengths as int32_t, so a longer text must be refused before the cast below.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("text too long to normalise");
    }
    UErrorCode status = U_ZERO_ERROR;
    // The instance is a singleton owned by ICU and must not be deleted.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || nfkd == nullptr) throw std::runtime_error("Unicode normalisation is unavailable");
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    icu::UnicodeString normalized = nfkd->normalize(source, status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

Bytes SeedCalculator::calculateSeed(std::string_view seedPhrase, std::string_view passwordPhrase) const {
    // Normalising makes equal-looking input give equal seeds: "é" typed as one character or as "e"
    // with a combining accent becomes the same bytes.
    std::string password = normalizeNfkd(seedPhrase);
    // Declared after its string, so it is destroyed first and wipes the buffer before the string
    // frees it.
    const WipedText wipePassword{password};
    std::string passphrase = normalizeNfkd(passwordPhrase);
    const WipedText wipePassphrase{passphrase};

    Bytes salt(KeyConstants::SEED_KEY.begin(), KeyConstants::SEED_KEY.end());
    // The order is part of the result: putting the passphrase before the key would give different
    // seeds. An empty passphrase leaves the key alone as the salt.
    salt.insert(salt.end(), passphrase.begin(), passphrase.end());
    Bytes seed = HashUtils::pbkdf2(password, salt);
    OPENSSL_cleanse(salt.data(), salt.size());
    return seed;
}

}  // namespace velmora
