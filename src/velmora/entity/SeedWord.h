#pragma once

#include <cstdint>
#include <string>

#include "velmora/entity/AppEntity.h"

namespace velmora {

// One word of the seed-phrase word list and its position (0 to 2047).
class SeedWord : public AppEntity {
public:
    SeedWord() = default;
    SeedWord(int32_t index, std::string value) : index_(index), value_(std::move(value)) {}

    int32_t getIndex() const { return index_; }
    void setIndex(int32_t v) { index_ = v; }
    const std::string& getValue() const { return value_; }
    void setValue(std::string v) { value_ = std::move(v); }

private:
    int32_t index_ = 0;
    std::string value_;
};

}  // namespace velmora
