/*
 * Converts the address request between its JSON body and an optional text, keeping an absent
 * address distinct from an empty one.
 */
#include "velmora/model/crypto/ValidateAddressRequest.h"

#include <utility>

namespace velmora {

ValidateAddressRequest::ValidateAddressRequest(std::optional<std::string> address) : address_(std::move(address)) {}

void ValidateAddressRequest::setAddress(std::optional<std::string> address) { address_ = std::move(address); }

ValidateAddressRequest ValidateAddressRequest::fromJson(const Json& body) {
    if (!body.isObject()) throw JsonException("address request is not an object");
    const Json* address = body.find("address");
    // Comes before the type check, since a JSON null is not a string and would be rejected there.
    if (address == nullptr || address->isNull()) return ValidateAddressRequest();
    if (!address->isString()) throw JsonException("address must be a string");
    return ValidateAddressRequest(address->asString());
}

Json ValidateAddressRequest::toJson() const {
    Json body = Json::object();
    // Absence is written as an explicit null, which fromJson reads back as absent.
    body.set("address", address_ ? Json::string(*address_) : Json::null());
    return body;
}

}  // namespace velmora
