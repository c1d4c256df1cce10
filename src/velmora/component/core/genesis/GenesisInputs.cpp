/*
 * Turns the text of a genesis file into checked, normalised inputs for minting, and holds the
 * checks of amounts, keys, addresses and uniqueness that this needs. `of` goes through the
 * anchors, then the treasury and the optional allocations, and compares keys and addresses only
 * once all of them are collected. A failed check throws at once, so the first bad value found is
 * the one reported. The constructor itself checks only that there is an anchor; whoever calls it
 * directly must have checked the rest.
 */
#include "velmora/component/core/genesis/GenesisInputs.h"

#include <map>
#include <stdexcept>

#include "velmora/component/core/genesis/GenesisDefaults.h"

namespace velmora {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's buffer, so the result must not outlive the text passed in.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Empty text passes, so callers must check the length themselves. Uppercase digits fail.
bool isLowerHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string bucketText(const std::optional<GenesisBucket>& b) { return b ? b->toString() : "null"; }

// An amount of the file, refused with the member's name when it cannot be used.
Decimal fileAmount(const std::string& text, const std::string& member) {
    Decimal value;
    // The errors are rethrown with their own type, so a caller can still tell text that is no
    // number from one with too many digits. "abc" as treasury reads "Genesis: genesis file member
    // treasury: not a decimal number: 'abc'".
    try {
        value = GenesisInputs::amount(text);
    } catch (const NumberFormatException& e) {
        throw NumberFormatException("Genesis: genesis file member " + member + ": " + e.what());
    } catch (const ArithmeticException& e) {
        throw ArithmeticException("Genesis: genesis file member " + member + ": " + e.what());
    }
    // Zero passes: an account may open with nothing in it.
    if (value.signum() < 0) {
        throw std::invalid_argument("Genesis: genesis file member " + member + " is negative (" + text + ")");
    }
    return value;
}

void requireAddress(const std::string& address, const std::string& member) {
    if (!GenesisInputs::isAddressForm(address)) {
        throw std::invalid_argument("Genesis: genesis file member " + member +
                                    " is not \"0x\" followed by 40 "
                                    "lowercase hexadecimal characters: '" +
                                    address + "'");
    }
}

// A missing allocation stays missing instead of becoming a zero balance, so no account is opened
// for it later.
std::optional<GenesisBucket> fileBucket(const std::optional<GenesisAllocation>& a, const std::string& member) {
    if (!a) return std::nullopt;
    requireAddress(a->address(), member + ".address");
    return GenesisBucket(a->address(), fileAmount(a->balance(), member + ".balance"));
}

}  // namespace

GenesisInputs::GenesisInputs(std::string networkId, int64_t createDate, std::vector<GenesisAnchorSpec> anchors,
                             Decimal treasury, std::optional<GenesisBucket> founder,
                             std::optional<GenesisBucket> distribution, std::optional<GenesisBucket> devFund)
    : networkId_(std::move(networkId)),
      createDate_(createDate),
      anchors_(std::move(anchors)),
      treasury_(std::move(treasury)),
      founder_(std::move(founder)),
      distribution_(std::move(distribution)),
      devFund_(std::move(devFund)) {
    if (anchors_.empty()) throw std::invalid_argument("Genesis: at least one anchor is required");
}

std::string GenesisInputs::toString() const {
    std::string anchors = "[";
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        if (i > 0) anchors += ", ";
        anchors += anchors_[i].toString();
    }
    anchors += "]";
    return "GenesisInputs[networkId=" + networkId_ + ", createDate=" + std::to_string(createDate_) +
           ", anchors=" + anchors + ", treasury=" + treasury_.toPlainString() + ", founder=" + bucketText(founder_) +
           ", distribution=" + bucketText(distribution_) + ", devFund=" + bucketText(devFund_) + "]";
}

Decimal GenesisInputs::amount(std::string_view text) {
    const std::string_view value = trim(text);
    Decimal parsed;
    try {
        parsed = Decimal::parse(value);
    } catch (const NumberFormatException&) {
        throw NumberFormatException("not a decimal number: '" + std::string(value) + "'");
    }
    // UNNECESSARY makes a lossy change of scale throw instead of rounding. "1.5" becomes
    // 1.50000000 and "1.000000000" loses only a zero, but "0.000000001" is refused.
    try {
        return parsed.setScale(AMOUNT_SCALE, RoundingMode::UNNECESSARY);
    } catch (const ArithmeticException&) {
        throw ArithmeticException("'" + std::string(value) +
                                  "' has a non-zero digit after the eighth fractional "
                                  "place; genesis amounts carry at most 8 fractional digits");
    }
}

std::string GenesisInputs::amountText(const Decimal& amount) {
    return amount.setScale(AMOUNT_SCALE, RoundingMode::UNNECESSARY).toPlainString();
}

bool GenesisInputs::isPublicKeyForm(std::string_view key) {
    // The length test must stay first: it keeps the index reads and `substr` from running on
    // shorter text.
    return key.size() == 66 && key[0] == '0' && (key[1] == '2' || key[1] == '3') && isLowerHex(key.substr(2));
}

bool GenesisInputs::isAddressForm(std::string_view address) {
    return address.size() == 42 && address.substr(0, 2) == "0x" && isLowerHex(address.substr(2));
}

// Compares exact text, so the lowercase form checks have to run first; otherwise two spellings of
// one address would count as different.
void GenesisInputs::requireDistinct(const std::vector<Named>& values, std::string_view what) {
    std::map<std::string, std::string, std::less<>> seen;
    for (const auto& [value, origin] : values) {
        // `emplace` leaves an existing entry alone, so on a duplicate `it->second` still holds the
        // first place and the message can name both.
        const auto [it, fresh] = seen.emplace(value, origin);
        if (!fresh) {
            throw std::invalid_argument("Genesis: " + std::string(what) + " " + value + " is given twice (" +
                                        it->second + " and " + origin + ")");
        }
    }
}

GenesisInputs GenesisInputs::of(const GenesisSpec& spec) {
    std::vector<GenesisAnchorSpec> anchors;
    anchors.reserve(spec.anchors().size());
    std::vector<Named> keys;
    // Starting the list with the treasury's address makes an anchor or allocation that reuses it
    // fail, since minting opens a separate account for each.
    std::vector<Named> addresses{{GenesisDefaults::MAIN_ACCOUNT_ADDRESS, "the treasury"}};
    for (std::size_t i = 0; i < spec.anchors().size(); ++i) {
        const GenesisAnchorSpec& a = spec.anchors()[i];
        const std::string member = "anchors[" + std::to_string(i) + "]";
        if (!isPublicKeyForm(a.masterPublic())) {
            throw std::invalid_argument("Genesis: genesis file member " + member +
                                        ".masterPublic is not \"02\" or "
                                        "\"03\" followed by 64 lowercase hexadecimal characters: '" +
                                        a.masterPublic() + "'");
        }
        requireAddress(a.walletAddress(), member + ".walletAddress");
        const Decimal balance = fileAmount(a.balance(), member + ".balance");
        // The balance is stored in the written form, so "5" and "5.0" in a file both become
        // "5.00000000" and give equal inputs.
        anchors.emplace_back(a.masterPublic(), a.walletAddress(), amountText(balance));
        keys.emplace_back(a.masterPublic(), "genesis file member " + member + ".masterPublic");
        addresses.emplace_back(a.walletAddress(), "genesis file member " + member + ".walletAddress");
    }
    const Decimal treasury = fileAmount(spec.treasury(), "treasury");
    auto founder = fileBucket(spec.founder(), "founder");
    auto distribution = fileBucket(spec.distribution(), "distribution");
    auto devFund = fileBucket(spec.devFund(), "devFund");
    // These reads of the allocations must come before the return statement, which moves them away.
    if (founder) addresses.emplace_back(founder->address(), "genesis file member founder.address");
    if (distribution) addresses.emplace_back(distribution->address(), "genesis file member distribution.address");
    if (devFund) addresses.emplace_back(devFund->address(), "genesis file member devFund.address");
    requireDistinct(keys, "anchor key");
    requireDistinct(addresses, "account address");

    // An empty anchor list gets this far without an error and is refused by the constructor.
    return GenesisInputs(spec.networkId(), spec.createDate(), std::move(anchors), treasury, std::move(founder),
                         std::move(distribution), std::move(devFund));
}

}  // namespace velmora
