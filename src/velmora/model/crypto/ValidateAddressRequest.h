#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "velmora/util/Json.h"

namespace velmora {

// Body of the address check: the address to check, absent when the body has none.
class ValidateAddressRequest {
public:
    ValidateAddressRequest() = default;
    explicit ValidateAddressRequest(std::optional<std::string> address);

    const std::optional<std::string>& getAddress() const { return address_; }
    void setAddress(std::optional<std::string> address);

    // {"address": ...}; a missing member or null gives an absent address, other members are ignored.
    // JsonException when the body is not an object or the address is neither a string nor null.
    static ValidateAddressRequest fromJson(const Json& body);
    // {"address": "<text>"} or {"address": null}.
    Json toJson() const;

    bool operator==(const ValidateAddressRequest&) const = default;

private:
    std::optional<std::string> address_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::ValidateAddressRequest> {
    std::size_t operator()(const velmora::ValidateAddressRequest& request) const noexcept {
        return std::hash<std::optional<std::string>>{}(request.getAddress());
    }
};
