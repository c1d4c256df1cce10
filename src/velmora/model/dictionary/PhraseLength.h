#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmora {

// The supported seed-phrase lengths. Every word carries 11 bits: value * 11 == entropyLength + checkSumLength.
class PhraseLength {
public:
    static const PhraseLength TWELVE;

    // Words of the phrase.
    int32_t value() const { return value_; }
    // Bits of entropy.
    int32_t entropyLength() const { return entropyLength_; }
    // Bits of checksum.
    int32_t checkSumLength() const { return checkSumLength_; }

    // All lengths in declaration order.
    static const std::array<PhraseLength, 1>& values();
    // The length whose word count is `count`, when exactly one has it.
    static std::optional<PhraseLength> fromValue(int64_t count);

    bool operator==(const PhraseLength&) const = default;

private:
    constexpr PhraseLength(int32_t value, int32_t entropyLength, int32_t checkSumLength)
        : value_(value), entropyLength_(entropyLength), checkSumLength_(checkSumLength) {}

    int32_t value_;
    int32_t entropyLength_;
    int32_t checkSumLength_;
};

}  // namespace velmora
