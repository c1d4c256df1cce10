/*
 * Loads the faucet's settings over its defaults. Keys that yield no value leave their fields
 * alone, so the secret stays unset until a source provides one.
 */
#include "velmora/property/FaucetProperties.h"

#include "velmora/property/Settings.h"

namespace velmora {

namespace {

std::string key(std::string_view name) { return std::string(FaucetProperties::PREFIX) + "." + std::string(name); }

}  // namespace

// Parsed from text because 0.01 has no exact binary floating-point form.
FaucetProperties::FaucetProperties() : amount_(Decimal::parse("10")), fee_(Decimal::parse("0.01")) {}

FaucetProperties FaucetProperties::fromSettings(const Settings& settings) {
    FaucetProperties p;
    p.bind(settings);
    return p;
}

void FaucetProperties::bind(const Settings& s) {
    if (auto v = s.getText(key("secret"))) secret_ = std::move(*v);
    if (auto v = s.getDecimal(key("amount"))) amount_ = std::move(*v);
    if (auto v = s.getDecimal(key("fee"))) fee_ = std::move(*v);
    if (auto v = s.getInt64(key("cooldown-hours"))) cooldownHours_ = *v;
}

}  // namespace velmora
