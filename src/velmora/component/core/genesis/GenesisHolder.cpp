/*
 * Builds the node's genesis bundle at start and holds it for later readers. resolve picks the
 * source: a configured file is rebuilt, otherwise the settings are minted with the configured or
 * built-in signer secret. init publishes the bundle, compares its hash with the configured pin,
 * and then either seeds a database without a genesis or compares with the stored one. The
 * accessors all go through the published pointer and throw until init has set it.
 */
#include "velmora/component/core/genesis/GenesisHolder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "velmora/component/core/genesis/GenesisDefaults.h"
#include "velmora/component/core/genesis/GenesisFileLoader.h"
#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisMismatchException.h"
#include "velmora/component/core/genesis/GenesisSpecException.h"
#include "velmora/component/core/genesis/GenesisStore.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("GenesisHolder"); }

// A fixed set of characters, so trimming does not depend on the process locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

GenesisHolder::GenesisHolder(const GenesisStore& genesisStore, GenesisPropertyInputs::Environment environment,
                             const ConsensusProperties& consensusProperties, const GenesisBlockRepo& genesisBlockRepo)
    : genesisStore_(genesisStore),
      environment_(std::move(environment)),
      consensusProperties_(consensusProperties),
      genesisBlockRepo_(genesisBlockRepo) {}

GenesisHolder::~GenesisHolder() = default;

// Absent, empty and blank settings all come back as nullopt, so callers need only one test; other
// values come back trimmed.
std::optional<std::string> GenesisHolder::setting(const char* key) const {
    auto value = environment_(key);
    if (!value) return std::nullopt;
    std::string trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

GenesisBundle GenesisHolder::resolve() const {
    const std::string& networkId = consensusProperties_.getNetworkId();
    const auto file = setting(FILE_KEY);
    const auto secret = setting(SIGNER_SECRET_KEY);
    // Checked before the source is chosen, so a malformed secret stops the start even when a
    // genesis file would make it unused. The message names the setting and leaves its value out.
    if (secret && !GenesisMinter::isValidSignerSecret(*secret)) {
        throw std::invalid_argument(std::string(SIGNER_SECRET_KEY) +
                                    " is not a secp256k1 private key: it must be 64 hexadecimal digits of a value "
                                    "from 1 to the curve order - 1");
    }

    if (file) {
        const GenesisSpec spec = GenesisFileLoader::load(std::filesystem::path(*file));
        // A file for another network is refused before any rebuilding. The comparison is exact,
        // case included.
        if (spec.networkId() != networkId) {
            throw GenesisSpecException("genesis file " + *file + " is for network '" + spec.networkId() +
                                       "' but this node runs consensus.network-id '" + networkId + "'");
        }
        // A mismatch is only logged, because rebuild works from the specification alone and the
        // secret plays no part in it.
        if (secret && GenesisMinter::signerPublicKeyOf(*secret) != spec.signerPublicKey()) {
            logger()->warn(
                "{} does not derive the signer public key named in {} \u2014 the file wins, the secret is "
                "ignored",
                SIGNER_SECRET_KEY, *file);
        }
        logger()->info("Genesis from file {} (network {}, {} anchors)", *file, spec.networkId(), spec.anchors().size());
        return GenesisMinter::rebuild(spec);
    }

    // Reached only without a genesis file; the individual genesis settings are not read when a
    // file is given.
    const GenesisInputs inputs = GenesisPropertyInputs::fromEnvironment(environment_, networkId);
    if (inputs.devFund()) {
        logger()->info("VELMORA_DEV_FUND: seeding {} with {} (dev/testnet faucet, drawn from treasury)",
                       inputs.devFund()->address(), inputs.devFund()->balance().toPlainString());
    }
    // A secret that is unset or blank falls back to the built-in one. Since the signer is an input
    // to minting, nodes meant to share a genesis need the same secret as well as the same
    // settings.
    return GenesisMinter::mint(inputs, secret ? *secret : std::string(GenesisDefaults::GENESIS_SIGNER_SECRET));
}

// The order matters: the pin is checked before the database is touched, so a node with a wrong pin
// stores nothing.
void GenesisHolder::init() {
    if (bundle_.load(std::memory_order_acquire) != nullptr) throw std::logic_error("GenesisHolder.init ran twice");
    // If resolving throws, nothing has been published and the accessors keep throwing
    // std::logic_error.
    auto resolved = std::make_unique<const GenesisBundle>(resolve());
    const GenesisBundle& bundle = *resolved;
    // Ownership is settled before the pointer is published, so a reader that sees the pointer sees
    // a complete bundle that lives as long as the holder.
    owned_ = std::move(resolved);
    // Publication comes ahead of the checks below, so when one of them throws the accessors
    // already answer and a second init is refused; the caller has to treat the exception as the
    // end of the start.
    bundle_.store(&bundle, std::memory_order_seq_cst);

    const std::string& hash = bundle.genesisBlock().getHash();
    const GenesisSpec& spec = bundle.spec();

    const std::string treasury = GenesisDefaults::MAIN_ACCOUNT_ADDRESS;
    // Only the configured side is lowercased, which suffices because the built-in address has no
    // uppercase letters. A difference is logged and the start goes on.
    if (lower(consensusProperties_.getGenesisAddress()) != treasury) {
        logger()->warn(
            "consensus.genesis-address {} differs from the treasury address {} that the genesis funds "
            "\u2014 fees and rewards will use an account the genesis did not fund",
            consensusProperties_.getGenesisAddress(), treasury);
    }

    // Letter case is ignored, so a pin of "ABCD" matches the hash "abcd". A blank pin counts as no
    // pin.
    if (const auto pin = setting(HASH_KEY); pin && lower(*pin) != lower(hash)) {
        fail("the velmora.genesis.hash pin", *pin, hash);
    }

    const auto stored = genesisBlockRepo_.findOneByEpochIndex(GenesisDefaults::GENESIS_EPOCH_INDEX);
    if (!stored) {
        genesisStore_.store(bundle);
        // Read back rather than assumed: this proves that the row was stored and that its hash is
        // the one of the bundle, before the seeding is logged as done.
        const auto seeded = genesisBlockRepo_.findOneByEpochIndex(GenesisDefaults::GENESIS_EPOCH_INDEX);
        if (!seeded) {
            throw std::runtime_error(
                "Genesis seeding stored no epoch-1 genesis block \u2014 check the database "
                "connection and its permissions, then restart.");
        }
        if (seeded->getHash() != hash) {
            fail("the genesis already stored in this node's database", seeded->getHash(), hash);
        }
        logger()->info("Genesis seeded: network {}, {} anchors, genesis hash {}", spec.networkId(),
                       spec.anchors().size(), hash);
    } else if (stored->getHash() == hash) {
        logger()->info("Genesis verified: network {}, genesis hash {}", spec.networkId(), hash);
    } else {
        // An existing genesis is never overwritten; a different hash ends the start with the
        // stored data left as it was.
        fail("the genesis already stored in this node's database", stored->getHash(), hash);
    }
}

// `label` completes the phrase "differs from ...", so it has to name the source of `otherHash`;
// the configured hash comes last in the parameters but first in the message.
void GenesisHolder::fail(const std::string& label, const std::string& otherHash,
                         const std::string& configuredHash) const {
    const std::string message = "GENESIS MISMATCH: the genesis this node is configured for (hash " + configuredHash +
                                ") differs from " + label + " (hash " + otherHash +
                                ") \u2014 this node is set up for a different chain. Fix velmora.genesis.file / "
                                "velmora.genesis.* / velmora.genesis.hash, or wipe the data directory to resync "
                                "from scratch, then restart.";
    logger()->error("{}", message);
    throw GenesisMismatchException(message);
}

// The acquire load pairs with the store in init, so a thread that sees the pointer also sees the
// finished bundle without a lock. The reference stays valid for the holder's lifetime, as the
// bundle is not replaced.
const GenesisBundle& GenesisHolder::bundle() const {
    const GenesisBundle* bundle = bundle_.load(std::memory_order_acquire);
    if (bundle == nullptr) throw std::logic_error("the genesis is not resolved yet (GenesisHolder.init has not run)");
    return *bundle;
}

const std::string& GenesisHolder::genesisHash() const { return bundle().genesisBlock().getHash(); }

const GenesisSpec& GenesisHolder::spec() const { return bundle().spec(); }

}  // namespace velmora
