#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/component/core/genesis/GenesisBucket.h"
#include "velmora/model/genesis/GenesisAnchorSpec.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// What genesis minting works from: network id, creation time, anchors (balances in the written
// genesis-amount form), the treasury's opening balance and up to three allocations. Immutable value.
class GenesisInputs {
public:
    static constexpr int32_t AMOUNT_SCALE = 8;

    // std::invalid_argument "Genesis: at least one anchor is required" for an empty anchor list.
    GenesisInputs(std::string networkId, int64_t createDate, std::vector<GenesisAnchorSpec> anchors, Decimal treasury,
                  std::optional<GenesisBucket> founder, std::optional<GenesisBucket> distribution,
                  std::optional<GenesisBucket> devFund);

    const std::string& networkId() const { return networkId_; }
    int64_t createDate() const { return createDate_; }
    const std::vector<GenesisAnchorSpec>& anchors() const { return anchors_; }
    const Decimal& treasury() const { return treasury_; }
    const std::optional<GenesisBucket>& founder() const { return founder_; }
    const std::optional<GenesisBucket>& distribution() const { return distribution_; }
    const std::optional<GenesisBucket>& devFund() const { return devFund_; }

    bool operator==(const GenesisInputs&) const = default;
    std::string toString() const;

    // A genesis amount: surrounding white space dropped, a decimal number (sign, digits, fraction, exponent)
    // brought to exactly 8 fractional digits without rounding. NumberFormatException when the text is not a
    // decimal number, ArithmeticException when a non-zero digit follows the eighth fractional place.
    static Decimal amount(std::string_view text);
    // The amount in the written genesis-amount form: plain, exactly 8 fractional digits.
    static std::string amountText(const Decimal& amount);

    // The inputs a genesis file states, amounts normalised. Besides the amount errors and the empty-anchor
    // error, std::invalid_argument naming the file member for a key, address or amount that cannot work
    // (see checkAnchorKey, checkAddress, a negative amount, an address or key used twice).
    static GenesisInputs of(const GenesisSpec& spec);

    // Forms that genesis accounts and producers must have. Keys and addresses are lowercase, the form every
    // lookup and producer comparison uses.
    static bool isPublicKeyForm(std::string_view key);    // "02"/"03" + 64 lowercase hex digits
    static bool isAddressForm(std::string_view address);  // "0x" + 40 lowercase hex digits

    // An address or key and where it came from, for the uniqueness check.
    using Named = std::pair<std::string, std::string>;
    // std::invalid_argument naming both places when one value appears twice.
    static void requireDistinct(const std::vector<Named>& values, std::string_view what);

private:
    std::string networkId_;
    int64_t createDate_;
    std::vector<GenesisAnchorSpec> anchors_;
    Decimal treasury_;
    std::optional<GenesisBucket> founder_;
    std::optional<GenesisBucket> distribution_;
    std::optional<GenesisBucket> devFund_;
};

}  // namespace velmora
