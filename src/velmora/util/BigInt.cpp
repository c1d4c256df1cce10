/*
 * Implements BigInt as a shell around a Boost.Multiprecision integer that lives in the object's
 * own raw storage. Constructors build the engine value in place, the destructor ends it, and
 * everything between reaches it through the of helpers. Binary operators compute on engine values
 * and wrap the result with BigIntEngine::make.
 */
#include "velmora/util/BigInt.h"

#include <limits>
#include <ostream>

#include "velmora/util/BigIntEngine.h"

namespace velmora {

namespace {

using Int = BigIntEngine::Int;

// The engine value is constructed directly in storage_, so a size or alignment mismatch must stop
// the build.
static_assert(sizeof(BigInt) == sizeof(Int), "a BigInt is the engine's size");
static_assert(alignof(BigInt) == alignof(Int), "a BigInt has the engine's alignment");
// limbs() hands out the engine's limbs without conversion, which requires the same element type.
static_assert(std::is_same_v<BigInt::Limb, boost::multiprecision::limb_type>);
// BigInt's move operations are noexcept; an engine move that threw would end the program.
static_assert(std::is_nothrow_move_constructible_v<Int> && std::is_nothrow_move_assignable_v<Int>);

const Int& of(const BigInt& v) noexcept { return BigIntEngine::of(v); }
Int& of(BigInt& v) noexcept { return BigIntEngine::of(v); }

}  // namespace

BigInt::BigInt() noexcept { ::new (static_cast<void*>(storage_)) Int(); }

BigInt::BigInt(long long value, Signed) noexcept { ::new (static_cast<void*>(storage_)) Int(value); }

BigInt::BigInt(unsigned long long value, Unsigned) noexcept { ::new (static_cast<void*>(storage_)) Int(value); }

// Boost's parser picks the base from the prefix: "0x10" is 16 and "010" is octal 8. Malformed text
// throws.
BigInt::BigInt(std::string_view text) { ::new (static_cast<void*>(storage_)) Int(text); }

BigInt::BigInt(const BigInt& other) { ::new (static_cast<void*>(storage_)) Int(of(other)); }

BigInt::BigInt(BigInt&& other) noexcept { ::new (static_cast<void*>(storage_)) Int(std::move(of(other))); }

BigInt& BigInt::operator=(const BigInt& other) {
    of(*this) = of(other);
    return *this;
}

BigInt& BigInt::operator=(BigInt&& other) noexcept {
    of(*this) = std::move(of(other));
    return *this;
}

// The storage is raw bytes, so the engine's destructor must be called explicitly to release any
// limbs it holds on the heap.
BigInt::~BigInt() { of(*this).~Int(); }

BigInt BigInt::fromMagnitude(std::span<const std::uint8_t> bigEndian) {
    BigInt out;
    // Bytes are read most significant first, so 01 02 becomes 258. An empty span leaves zero, and
    // the result is never negative.
    if (!bigEndian.empty()) boost::multiprecision::import_bits(of(out), bigEndian.begin(), bigEndian.end(), 8);
    return out;
}

void BigInt::appendMagnitude(std::vector<std::uint8_t>& out) const {
    // Appends after what out already holds, most significant byte first and without the sign. Zero
    // adds a single 00 byte.
    boost::multiprecision::export_bits(of(*this), std::back_inserter(out), 8);
}

int BigInt::sign() const noexcept { return of(*this).sign(); }

bool BigInt::isZero() const noexcept { return of(*this).is_zero(); }

std::string BigInt::str() const { return of(*this).str(); }

std::optional<std::int64_t> BigInt::toInt64() const noexcept {
    const Int& v = of(*this);
    // Tested before the cast so that an unrepresentable value gives nullopt: -2^63 still fits,
    // 2^63 does not.
    if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

double BigInt::toDouble() const noexcept { return static_cast<double>(of(*this)); }

std::span<const BigInt::Limb> BigInt::limbs() const noexcept {
    const auto& backend = of(*this).backend();
    // The span points into this object's engine value, least significant limb first and without
    // the sign. Changing or destroying the BigInt invalidates it.
    return {backend.limbs(), backend.size()};
}

std::size_t BigInt::hash() const noexcept { return std::hash<Int>{}(of(*this)); }

BigInt& BigInt::operator+=(const BigInt& other) {
    of(*this) += of(other);
    return *this;
}

BigInt& BigInt::operator-=(const BigInt& other) {
    of(*this) -= of(other);
    return *this;
}

BigInt& BigInt::operator*=(const BigInt& other) {
    of(*this) *= of(other);
    return *this;
}

BigInt& BigInt::operator/=(const BigInt& other) {
    of(*this) /= of(other);
    return *this;
}

BigInt& BigInt::operator%=(const BigInt& other) {
    of(*this) %= of(other);
    return *this;
}

BigInt operator+(const BigInt& a, const BigInt& b) { return BigIntEngine::make(of(a) + of(b)); }

BigInt operator-(const BigInt& a, const BigInt& b) { return BigIntEngine::make(of(a) - of(b)); }

BigInt operator*(const BigInt& a, const BigInt& b) { return BigIntEngine::make(of(a) * of(b)); }

// Truncates toward zero, so -7 / 2 is -3; a zero divisor throws.
BigInt operator/(const BigInt& a, const BigInt& b) { return BigIntEngine::make(of(a) / of(b)); }

// The remainder takes the dividend's sign: -7 % 2 is -1.
BigInt operator%(const BigInt& a, const BigInt& b) { return BigIntEngine::make(of(a) % of(b)); }

BigInt operator-(const BigInt& a) { return BigIntEngine::make(-of(a)); }

BigInt operator<<(const BigInt& a, unsigned bits) { return BigIntEngine::make(of(a) << bits); }

// Rounds negative values down, unlike division: -5 >> 1 is -3.
BigInt operator>>(const BigInt& a, unsigned bits) { return BigIntEngine::make(of(a) >> bits); }

BigInt abs(const BigInt& a) { return BigIntEngine::make(boost::multiprecision::abs(of(a))); }

bool operator==(const BigInt& a, const BigInt& b) noexcept { return of(a) == of(b); }

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept {
    const int c = of(a).compare(of(b));
    return c < 0 ? std::strong_ordering::less : (c == 0 ? std::strong_ordering::equal : std::strong_ordering::greater);
}

std::ostream& operator<<(std::ostream& out, const BigInt& value) { return out << of(value); }

}  // namespace velmora
