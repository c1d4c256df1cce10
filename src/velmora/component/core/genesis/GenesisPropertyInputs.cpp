/*
 * Builds genesis inputs from settings read through a lookup function, with built-in defaults for
 * those that are unset or blank. `fromEnvironment` reads the allocations and the treasury, takes
 * the dev fund out of the treasury, then reads the anchors and checks that no key or address is
 * used twice. If no treasury was set, it finally raises the treasury until the total reaches the
 * maximum supply. That step needs every other balance, so it has to come last.
 */
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"

#include <stdexcept>

#include "velmora/component/core/genesis/GenesisDefaults.h"
#include "velmora/property/Settings.h"
#include "velmora/util/Constants.h"

namespace velmora {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns its own copy, so the result stays valid after the setting's text is gone.
std::string trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The raw value, or none when unset, empty or blank.
std::optional<std::string> raw(const GenesisPropertyInputs::Environment& environment, std::string_view key) {
    // The trimmed text only decides whether the setting counts as blank; the value is returned
    // with its white space, so callers trim it themselves.
    auto value = environment(key);
    if (!value || trim(*value).empty()) return std::nullopt;
    return value;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and empty text gives one empty part. Callers
// that want to skip blanks must do so.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t cut = text.find(separator);
        // Without a separator `cut` is npos, and `substr` then takes all the remaining text as the
        // last part.
        parts.emplace_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        text.remove_prefix(cut + 1);
    }
}

// An amount of a setting, refused with the setting's name; negative amounts cannot open an account.
Decimal settingAmount(std::string_view text, const std::string& setting) {
    Decimal value;
    try {
        value = GenesisInputs::amount(text);
    } catch (const NumberFormatException& e) {
        throw NumberFormatException("Genesis: " + setting + ": " + e.what());
    } catch (const ArithmeticException& e) {
        throw ArithmeticException("Genesis: " + setting + ": " + e.what());
    }
    // Zero is accepted; only amounts below it are refused.
    if (value.signum() < 0) {
        throw std::invalid_argument("Genesis: " + setting + " holds a negative amount (" + trim(text) + ")");
    }
    return value;
}

void requireAddress(const std::string& address, const std::string& setting) {
    if (!GenesisInputs::isAddressForm(address)) {
        throw std::invalid_argument("Genesis: " + setting +
                                    " is not \"0x\" followed by 40 lowercase hexadecimal "
                                    "characters: '" +
                                    address + "'");
    }
}

// Turns an index counted from 0 into an entry number counted from 1 for messages.
std::string entryName(std::size_t index) {
    return std::string(GenesisPropertyInputs::ANCHORS_KEY) + " entry " + std::to_string(index + 1);
}

}  // namespace

// The returned function holds a reference, so `settings` must outlive it.
GenesisPropertyInputs::Environment GenesisPropertyInputs::of(const Settings& settings) {
    return [&settings](std::string_view key) { return settings.getProperty(key); };
}

std::string GenesisPropertyInputs::Anchor::toString() const {
    return "Anchor[masterPublic=" + masterPublic + ", walletAddress=" + walletAddress +
           ", balance=" + balance.toPlainString() + "]";
}

std::vector<Decimal> GenesisPropertyInputs::balanceTiers(const Environment& environment) {
    const auto value = raw(environment, BALANCES_KEY);
    if (!value) {
        return {GenesisDefaults::getFIRST_ACCOUNT_BALANCE(), GenesisDefaults::getSECOND_ACCOUNT_BALANCE(),
                GenesisDefaults::getTHIRD_ACCOUNT_BALANCE()};
    }
    std::vector<Decimal> tiers;
    for (const std::string& part : split(*value, ',')) {
        // Blank parts are skipped, so "5,,3" gives two tiers. A value of just "," is not blank as
        // a whole and gives an empty list, not the defaults.
        if (trim(part).empty()) continue;
        tiers.push_back(settingAmount(part, BALANCES_KEY));
    }
    return tiers;
}

std::vector<GenesisPropertyInputs::Anchor> GenesisPropertyInputs::anchors(const Environment& environment) {
    const auto value = raw(environment, ANCHORS_KEY);
    // With no anchors set, the three built-in ones come with their own balances, and the balances
    // setting is not read at all.
    if (!value) {
        return {{GenesisDefaults::FIRST_PROMOTER_MASTER_PUBLIC, GenesisDefaults::FIRST_PROMOTER_WALLET_ADDRESS,
                 GenesisDefaults::getFIRST_ACCOUNT_BALANCE()},
                {GenesisDefaults::SECOND_PROMOTER_MASTER_PUBLIC, GenesisDefaults::SECOND_PROMOTER_WALLET_ADDRESS,
                 GenesisDefaults::getSECOND_ACCOUNT_BALANCE()},
                {GenesisDefaults::THIRD_PROMOTER_MASTER_PUBLIC, GenesisDefaults::THIRD_PROMOTER_WALLET_ADDRESS,
                 GenesisDefaults::getTHIRD_ACCOUNT_BALANCE()}};
    }
    const std::vector<Decimal> tiers = balanceTiers(environment);
    std::vector<Anchor> result;
    for (const std::string& entry : split(*value, ',')) {
        if (trim(entry).empty()) continue;
        // Counts accepted entries, so a blank one between commas uses up neither an entry number
        // nor a balance tier.
        const std::size_t index = result.size();
        const std::vector<std::string> parts = split(entry, ':');
        if (parts.size() < 2) {
            throw std::invalid_argument("Genesis: " + entryName(index) +
                                        " is not masterPublic:walletAddress (no \":\" in '" + trim(entry) + "')");
        }
        // Tiers are handed out by position and the last one repeats: tiers 5 and 3 with four
        // anchors give 5, 3, 3, 3. If the tier list is empty, each anchor gets the third default
        // balance.
        Anchor anchor{trim(parts[0]), trim(parts[1]),
                      index < tiers.size() ? tiers[index]
                      : !tiers.empty()     ? tiers.back()
                                           : GenesisDefaults::getTHIRD_ACCOUNT_BALANCE()};
        if (!GenesisInputs::isPublicKeyForm(anchor.masterPublic)) {
            throw std::invalid_argument("Genesis: " + entryName(index) +
                                        " has a master public key that is not "
                                        "\"02\" or \"03\" followed by 64 lowercase hexadecimal characters: '" +
                                        anchor.masterPublic + "'");
        }
        requireAddress(anchor.walletAddress, entryName(index) + " wallet address");
        result.push_back(std::move(anchor));
    }
    // A value holding only commas ends here as an empty list, which the `GenesisInputs`
    // constructor refuses.
    return result;
}

GenesisInputs GenesisPropertyInputs::fromEnvironment(const Environment& environment, const std::string& networkId) {
    std::optional<std::string> founder = raw(environment, FOUNDER_KEY);
    if (founder) {
        // Trimmed before the check because the address form has a fixed length, and a single stray
        // space would fail it.
        founder = trim(*founder);
        requireAddress(*founder, FOUNDER_KEY);
    }
    std::optional<std::string> distribution = raw(environment, DISTRIBUTION_KEY);
    if (distribution) {
        distribution = trim(*distribution);
        requireAddress(*distribution, DISTRIBUTION_KEY);
    }

    std::optional<GenesisBucket> devFund;
    if (const auto value = raw(environment, DEV_FUND_KEY)) {
        // Splits at the first colon: the address is what stands before it and the rest is read as
        // the amount. Both sides may have white space around them.
        const std::size_t cut = value->find(':');
        if (cut == std::string::npos) {
            throw std::invalid_argument(std::string("Genesis: ") + DEV_FUND_KEY + " is not address:amount (no \":\")");
        }
        std::string address = trim(std::string_view(*value).substr(0, cut));
        requireAddress(address, std::string(DEV_FUND_KEY) + " address");
        devFund.emplace(std::move(address), settingAmount(std::string_view(*value).substr(cut + 1), DEV_FUND_KEY));
    }

    std::optional<Decimal> explicitTreasury;
    if (const auto value = raw(environment, TREASURY_KEY)) explicitTreasury = settingAmount(*value, TREASURY_KEY);

    // `base` is kept apart from `treasury` so that the error below can show the figure before the
    // dev fund was taken out.
    const Decimal base = explicitTreasury ? *explicitTreasury : GenesisDefaults::getTREASURY_BASE_BALANCE();
    Decimal treasury = base;
    // Shares that nobody claims stay with the treasury. With made-up figures, a base of 100, a
    // founder share of 10 and a distribution share of 20, setting only the founder gives 120. An
    // explicit treasury is taken as written.
    if (!explicitTreasury) {
        if (!founder) treasury = treasury + GenesisDefaults::getFOUNDER_ALLOCATION();
        if (!distribution) treasury = treasury + GenesisDefaults::getDISTRIBUTION_ALLOCATION();
    }
    // The dev fund is taken out of an explicit treasury too: 100 with a dev fund of 30 leaves 70.
    // Exactly zero is still allowed.
    if (devFund) treasury = treasury - devFund->balance();
    if (treasury.signum() < 0) {
        throw std::runtime_error("Genesis: carved-out buckets (dev-fund " +
                                 (devFund ? devFund->balance().toPlainString() : std::string("null")) +
                                 ") exceed the treasury base " + base.toPlainString());
    }

    const std::vector<Anchor> anchorList = anchors(environment);

    // One account per address, one producer per key.
    std::vector<GenesisInputs::Named> keys;
    // The treasury's address goes in first, so no setting can name that account again.
    std::vector<GenesisInputs::Named> addresses{{GenesisDefaults::MAIN_ACCOUNT_ADDRESS, "the treasury"}};
    for (std::size_t i = 0; i < anchorList.size(); ++i) {
        keys.emplace_back(anchorList[i].masterPublic, entryName(i));
        addresses.emplace_back(anchorList[i].walletAddress, entryName(i) + " wallet address");
    }
    if (founder) addresses.emplace_back(*founder, FOUNDER_KEY);
    if (distribution) addresses.emplace_back(*distribution, DISTRIBUTION_KEY);
    if (devFund) addresses.emplace_back(devFund->address(), DEV_FUND_KEY);
    GenesisInputs::requireDistinct(keys, "anchor key");
    GenesisInputs::requireDistinct(addresses, "account address");

    // Raises a default treasury to fill the supply. If the treasury is 120, the anchors hold 15
    // and the founder 10, then 145 is allocated; with a maximum of 150 the missing 5 makes the
    // treasury 125. An explicit treasury is left alone, even if the total falls short.
    if (!explicitTreasury) {
        Decimal allocated = treasury;
        for (const auto& a : anchorList) allocated = allocated + a.balance;
        if (founder) allocated = allocated + GenesisDefaults::getFOUNDER_ALLOCATION();
        if (distribution) allocated = allocated + GenesisDefaults::getDISTRIBUTION_ALLOCATION();
        if (devFund) allocated = allocated + devFund->balance();
        const Decimal missing = Constants::getMAX_SUPPLY() - allocated;
        // If the balances already exceed the maximum, `missing` is negative and nothing is changed
        // here; `GenesisMinter::mintUnsigned` refuses such a total.
        if (missing.signum() > 0) treasury = treasury + missing;
    }

    std::vector<GenesisAnchorSpec> specs;
    specs.reserve(anchorList.size());
    for (const auto& a : anchorList) {
        specs.emplace_back(a.masterPublic, a.walletAddress, GenesisInputs::amountText(a.balance));
    }
    std::optional<GenesisBucket> founderBucket;
    // The setting chooses only the address; the amount is the built-in allocation, the same one
    // counted in the total above.
    if (founder) founderBucket.emplace(*founder, GenesisDefaults::getFOUNDER_ALLOCATION());
    std::optional<GenesisBucket> distributionBucket;
    if (distribution) distributionBucket.emplace(*distribution, GenesisDefaults::getDISTRIBUTION_ALLOCATION());
    // The creation date is a constant and not the current time, because it goes into both block
    // hashes and nodes with the same settings must get the same ones.
    return GenesisInputs(networkId, GenesisDefaults::CREATE_DATE, std::move(specs),
                         treasury.setScale(GenesisInputs::AMOUNT_SCALE), std::move(founderBucket),
                         std::move(distributionBucket), std::move(devFund));
}

}  // namespace velmora
