#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/SeedWord.h"
#include "velmora/repo/BaseRepo.h"

namespace velmora {

class SeedWordRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<SeedWord>;
    using BaseRepo::BaseRepo;

    // The word at that index; throws DatabaseException when no row has it.
    SeedWord findOneByIndex(int32_t index) const;
    Ptr findOneByValue(const std::string& value) const;  // null when absent
    int64_t count() const;
    SeedWord& save(SeedWord& word) const;
    // New words only (id 0): ids drawn in one go in list order, multi-row inserts (one statement on PostgreSQL).
    void saveAll(std::vector<SeedWord>& words) const;

private:
    std::vector<Ptr> select(const std::function<void(Query&)>& where) const;
};

}  // namespace velmora
