/*
 * Pays out coins as signed transfers and records each payout to enforce the cooldown. A drip
 * checks settings and address first, then under the process-wide lock reads the newest matching
 * record, builds, hashes and signs the transfer, hands it to the transaction manager and stores
 * the record. The key is parsed from the secret on first use and then shared by the other methods.
 * Recipient and IP are normalised early, since lookup and record must agree on their text.
 */
#include "velmora/service/FaucetService.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "velmora/db/Database.h"
#include "velmora/entity/FaucetDrip.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/FaucetCooldownException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/property/SettingsException.h"
#include "velmora/repo/FaucetDripRepo.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Ecdsa.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/Mutex.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("FaucetService"); }

constexpr int64_t kMillisPerHour = 3'600'000;
// GCC's and clang's 128-bit integer, marked as the extension it is (ISO C++ has none).
__extension__ using Wide = __int128;

// A fixed ASCII set rather than std::isspace, which depends on the locale and is undefined for
// negative char values.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the argument, whose text must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return out;
}

// One lock for the process: from the cooldown read to the stored record no other drip runs, so concurrent drips
// to one address or from one IP cannot both pass the cooldown. Taken before the chain lock and outside any
// database transaction (util/LockOrder.h).
Mutex& dripLock() {
    static Mutex lock(LockRank::FAUCET_DRIP, "the faucet's drip lock");
    return lock;
}

// The error never carries the secret, so that neither a log nor an answer can echo it.
[[noreturn]] void unusableSecret() {
    throw SettingsException(std::string(FaucetProperties::PREFIX) + ".secret is not a usable private key");
}

}  // namespace

FaucetService::FaucetService(const FaucetProperties& faucet, const ConsensusProperties& consensus,
                             VelmoraTxManager& txManager, const FaucetDripRepo& dripRepo, Database& database,
                             const ChainSpec& chainSpec, const Clock& clock)
    : faucet_(faucet),
      consensus_(consensus),
      txManager_(txManager),
      dripRepo_(dripRepo),
      database_(database),
      chainSpec_(chainSpec),
      clock_(clock) {}

FaucetService::~FaucetService() = default;

bool FaucetService::hasSecret() const {
    const auto& secret = faucet_.getSecret();
    return secret.has_value() && !trim(*secret).empty();
}

// Looks only at the presence of a secret, so it can be true for one that key() then rejects.
bool FaucetService::enabled() const { return hasSecret() && consensus_.getNetworkId() != MAINNET_ID; }

const ECKey* FaucetService::key() const {
    if (!hasSecret()) return nullptr;
    // A throw inside call_once leaves the flag unset, so a bad secret is reported to later callers
    // too instead of giving them a null key.
    std::call_once(keyOnce_, [this] {
        const std::string_view hex = trim(*faucet_.getSecret());
        // 64 hex digits are 32 bytes, the width of a private scalar. The check comes before
        // decoding, so the decoder meets hex digits only.
        if (hex.size() > 64 || !std::all_of(hex.begin(), hex.end(), ByteUtils::isHexDigit)) unusableSecret();
        Bytes bytes = ByteUtils::fromHexString(hex);
        const BigInt scalar = Ecdsa::fromBytes(bytes);
        std::fill(bytes.begin(), bytes.end(), uint8_t{0});
        // A private key must lie between 1 and the curve order minus 1.
        if (scalar == 0 || scalar >= ECKey::curveOrder()) unusableSecret();
        key_ = std::make_unique<const ECKey>(Ecdsa::scalarBytes(scalar));
    });
    return key_.get();
}

std::optional<std::string> FaucetService::address() const {
    const ECKey* k = key();
    if (k == nullptr) return std::nullopt;
    return k->getAddress();
}

void FaucetService::announce() const {
    if (!hasSecret()) return;
    // Asking for the address before looking at the network makes an unusable secret throw on the
    // main network too.
    const std::string faucetAddress = *address();
    if (enabled()) {
        logger()->info("Testnet faucet ENABLED on network {}: {} per drip from {}, cooldown {} h",
                       consensus_.getNetworkId(), faucet_.getAmount().toPlainString(), faucetAddress,
                       faucet_.getCooldownHours());
    } else {
        logger()->warn(
            "velmora.faucet.secret is set but consensus.network-id is the MAINNET id '{}' \u2014 faucet refused and "
            "disabled",
            consensus_.getNetworkId());
    }
}

std::string FaucetService::cutIp(std::string_view ip) {
    if (ip.size() <= MAX_IP_LENGTH) return std::string(ip);
    // ip[end] is the first byte to drop. If a three-byte character fills bytes 63 to 65, byte 64
    // is a continuation byte, so end steps back to the lead byte at 63 and 63 bytes are kept.
    std::size_t end = MAX_IP_LENGTH;
    // Step back over continuation bytes so that the cut keeps whole characters.
    while (end > 0 && (static_cast<unsigned char>(ip[end]) & 0xC0) == 0x80) --end;
    return std::string(ip.substr(0, end));
}

FaucetDripResult FaucetService::drip(const std::string& rawAddress, const std::string& clientIp) {
    if (!enabled()) throw NotFoundException("No faucet on this node");
    const std::string_view trimmed = trim(rawAddress);
    if (!AddressUtils::isChecksumValid(trimmed)) throw std::invalid_argument("Invalid address");
    // The cooldown is looked up and stored under the lowercase form, so a change of letter case
    // does not pass as another address.
    const std::string recipient = lower(trimmed);
    const ECKey& faucetKey = *key();
    const std::string faucetAddress = faucetKey.getAddress();
    if (recipient == lower(faucetAddress)) throw std::invalid_argument("That is the faucet's own address");
    const std::string ip = cutIp(clientIp);

    const LockGuard faucetLock(dripLock());
    // Read under the lock, so that waiting for another drip does not leave this one with a stale
    // time.
    const int64_t now = clock_.nowMillis();
    // 128-bit, so that no cooldown setting and no stored time can overflow the arithmetic.
    const Wide cooldown = static_cast<Wide>(faucet_.getCooldownHours()) * kMillisPerHour;
    // The newer of the two records has the longer wait left, so checking it alone covers both
    // address and IP; either may be missing.
    const auto latest = database_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        auto byAddress = dripRepo_.findFirstByAddressOrderByCreatedAtDesc(recipient);
        auto byIp = dripRepo_.findFirstByIpOrderByCreatedAtDesc(ip);
        if (!byAddress) return byIp;
        if (byIp && byIp->getCreatedAt() > byAddress->getCreatedAt()) return byIp;
        return byAddress;
    });
    if (latest) {
        const Wide createdAt = latest->getCreatedAt();
        // The wait ends exactly at createdAt plus cooldown. A record dated after now, as when the
        // clock was set back, gives a negative difference and still refuses.
        if (static_cast<Wide>(now) - createdAt < cooldown) {
            // Rounds up, so that a caller who waits the stated time is not too early: 1500 ms left
            // gives 2499 / 1000 = 2 s.
            const Wide seconds = (createdAt + cooldown - now + 999) / 1000;
            const int64_t retryAfter = seconds > INT64_MAX ? INT64_MAX : static_cast<int64_t>(seconds);
            throw FaucetCooldownException(
                "Already dripped to this address or IP; retry in " + std::to_string(retryAfter) + " s", retryAfter);
        }
    }

    const ECKey& signer = faucetKey;
    auto tx = std::make_shared<UnconfirmedTransferTx>(now, faucet_.getFee().setScale(8, RoundingMode::UNNECESSARY),
                                                      faucetAddress, "", "", ByteUtils::toHexString(signer.getPublic()),
                                                      faucet_.getAmount().setScale(8, RoundingMode::UNNECESSARY),
                                                      recipient, std::string(DATA));
    // The drip lock is held from here through add(), so no other drip reads the nonce before this
    // transfer is handed in.
    tx->setNonce(txManager_.expectedNonce(faucetAddress));
    // The nonce is part of the preimage, so the hash comes after it.
    tx->setHash(HashUtils::doubleSha256Hex(tx->bytes(chainSpec_)));
    Bytes privateKey = signer.getPrivate();
    // Signs the decoded bytes of the hash, not its hex text, and so must follow setHash.
    tx->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), privateKey));
    std::fill(privateKey.begin(), privateKey.end(), uint8_t{0});
    // A refusal throws here, before the record is written, so a failed drip starts no cooldown.
    const auto stored = txManager_.add(tx);
    const std::string hash = stored->getHash();

    FaucetDrip record(recipient, ip, hash, now);
    database_.inTransaction(TxMode::READ_WRITE, [&](soci::session&) { dripRepo_.save(record); });
    logger()->info("Faucet drip {} -> {} ({})", faucet_.getAmount().toPlainString(), recipient, hash);
    return FaucetDripResult{hash, recipient, faucet_.getAmount()};
}

}  // namespace velmora
