#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/model/dictionary/SeedWordLookup.h"
#include "velmora/repo/SeedWordRepo.h"

namespace velmora {

// The seed-word list as stored in the seed-word table. Each lookup runs in the caller's database transaction,
// or in a read-only one of its own. The repository must outlive it.
class SeedWordRepoLookup final : public SeedWordLookup {
public:
    explicit SeedWordRepoLookup(const SeedWordRepo& seedWordRepo);

    // Throws the repository's DatabaseException when no row has the index (an empty or incomplete table).
    std::optional<std::string> findValueByIndex(int32_t index) const override;
    std::optional<int32_t> findIndexByValue(std::string_view value) const override;

private:
    const SeedWordRepo& seedWordRepo_;
};

}  // namespace velmora
