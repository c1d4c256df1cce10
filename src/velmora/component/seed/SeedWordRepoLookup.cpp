/*
 * Answers seed-word lookups in both directions by delegating to the repository.
 */
#include "velmora/component/seed/SeedWordRepoLookup.h"

namespace velmora {

SeedWordRepoLookup::SeedWordRepoLookup(const SeedWordRepo& seedWordRepo) : seedWordRepo_(seedWordRepo) {}

std::optional<std::string> SeedWordRepoLookup::findValueByIndex(int32_t index) const {
    return seedWordRepo_.findOneByIndex(index).getValue();
}

std::optional<int32_t> SeedWordRepoLookup::findIndexByValue(std::string_view value) const {
    const SeedWordRepo::Ptr word = seedWordRepo_.findOneByValue(std::string(value));
    // An unknown word comes back as a null pointer and becomes nullopt, unlike an unknown index,
    // which throws.
    if (!word) return std::nullopt;
    return word->getIndex();
}

}  // namespace velmora
