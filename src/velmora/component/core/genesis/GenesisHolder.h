#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "velmora/component/core/genesis/GenesisBundle.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/model/genesis/GenesisSpec.h"

namespace velmora {

class ConsensusProperties;
class GenesisStore;
class GenesisBlockRepo;

// Decides once, at start, which genesis this node runs: from the genesis file, or from the genesis settings
// and built-in defaults; checks it against the velmora.genesis.hash pin and the genesis already stored, and
// seeds an empty database. Afterwards it answers the genesis hash and specification from any thread.
class GenesisHolder {
public:
    static constexpr const char* FILE_KEY = "velmora.genesis.file";
    static constexpr const char* HASH_KEY = "velmora.genesis.hash";
    static constexpr const char* SIGNER_SECRET_KEY = "velmora.genesis.signer-secret";

    // The collaborators must outlive the holder.
    GenesisHolder(const GenesisStore& genesisStore, GenesisPropertyInputs::Environment environment,
                  const ConsensusProperties& consensusProperties, const GenesisBlockRepo& genesisBlockRepo);
    ~GenesisHolder();
    GenesisHolder(const GenesisHolder&) = delete;
    GenesisHolder& operator=(const GenesisHolder&) = delete;

    // Start-up: resolve, check the pin, then compare with the stored genesis or seed it. Every failure
    // stops the start: GenesisMismatchException for the pin or the stored genesis, GenesisSpecException for
    // the file, and the errors of the inputs, of minting and of the database.
    void init();
    // Chooses the source and mints or rebuilds the genesis.
    GenesisBundle resolve() const;
    // Logs the mismatch at ERROR and throws GenesisMismatchException with it.
    [[noreturn]] void fail(const std::string& label, const std::string& otherHash,
                           const std::string& configuredHash) const;

    // The epoch-1 genesis block's hash and the specification; std::logic_error before init().
    const std::string& genesisHash() const;
    const GenesisSpec& spec() const;
    const GenesisBundle& bundle() const;

private:
    std::optional<std::string> setting(const char* key) const;

    const GenesisStore& genesisStore_;
    GenesisPropertyInputs::Environment environment_;
    const ConsensusProperties& consensusProperties_;
    const GenesisBlockRepo& genesisBlockRepo_;
    std::unique_ptr<const GenesisBundle> owned_;
    std::atomic<const GenesisBundle*> bundle_{nullptr};  // published once, never replaced
};

}  // namespace velmora
