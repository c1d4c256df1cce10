#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class BigIntEngine;

// Signed arbitrary-precision integer: token amounts reach 39 digits and decimals are unscaled into it.
// The engine (boost cpp_int) lives in place inside the object, so a value costs what the engine's costs: up to
// 128 bits without touching the heap. Only BigInt.cpp and the few files that include BigIntEngine.h see it.
class BigInt {
public:
    BigInt() noexcept;  // zero
    template <std::signed_integral T>
    BigInt(T value) noexcept : BigInt(static_cast<long long>(value), Signed{}) {}  // NOLINT: implicit by design
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) BigInt(T value)
    noexcept : BigInt(static_cast<unsigned long long>(value), Unsigned{}) {}  // NOLINT
    // The engine's text form: decimal digits with an optional '-', "0x" for hexadecimal and a leading 0 for
    // octal; std::runtime_error on anything else ('+' included).
    explicit BigInt(std::string_view text);

    BigInt(const BigInt& other);
    BigInt(BigInt&& other) noexcept;
    BigInt& operator=(const BigInt& other);
    BigInt& operator=(BigInt&& other) noexcept;
    ~BigInt();

    // The non-negative value of big-endian bytes (none: zero).
    static BigInt fromMagnitude(std::span<const std::uint8_t> bigEndian);
    // Appends |value| as big-endian bytes without leading zeros; zero appends one 0 byte.
    void appendMagnitude(std::vector<std::uint8_t>& out) const;

    int sign() const noexcept;  // -1, 0 or 1
    bool isZero() const noexcept;
    std::string str() const;                               // decimal digits, '-' in front of a negative value
    std::optional<std::int64_t> toInt64() const noexcept;  // exactly, or nothing when out of range
    double toDouble() const noexcept;
    // The magnitude's 64-bit words, least significant first (zero has one, 0).
    using Limb = unsigned long long;
    std::span<const Limb> limbs() const noexcept;
    std::size_t hash() const noexcept;

    BigInt& operator+=(const BigInt& other);
    BigInt& operator-=(const BigInt& other);
    BigInt& operator*=(const BigInt& other);
    BigInt& operator/=(const BigInt& other);  // truncates toward zero; std::overflow_error on zero
    BigInt& operator%=(const BigInt& other);  // the sign of the dividend

    friend BigInt operator+(const BigInt& a, const BigInt& b);
    friend BigInt operator-(const BigInt& a, const BigInt& b);
    friend BigInt operator*(const BigInt& a, const BigInt& b);
    friend BigInt operator/(const BigInt& a, const BigInt& b);
    friend BigInt operator%(const BigInt& a, const BigInt& b);
    friend BigInt operator-(const BigInt& a);
    friend BigInt operator<<(const BigInt& a, unsigned bits);
    friend BigInt operator>>(const BigInt& a, unsigned bits);
    friend BigInt abs(const BigInt& a);

    friend bool operator==(const BigInt& a, const BigInt& b) noexcept;
    friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept;

    friend std::ostream& operator<<(std::ostream& out, const BigInt& value);

private:
    friend class BigIntEngine;

    struct Signed {};
    struct Unsigned {};
    struct Unset {};
    BigInt(long long value, Signed) noexcept;
    BigInt(unsigned long long value, Unsigned) noexcept;
    explicit BigInt(Unset) noexcept {}  // storage for BigIntEngine to construct the engine in

    // sizeof and alignof of the engine, checked where it is known.
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kAlign = 16;
    alignas(kAlign) unsigned char storage_[kSize];
};

}  // namespace velmora

template <>
struct std::hash<velmora::BigInt> {
    std::size_t operator()(const velmora::BigInt& v) const noexcept { return v.hash(); }
};
