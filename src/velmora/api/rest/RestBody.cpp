/*
 * Gates a request body on its media type before parsing it, so a wrong Content-Type is answered
 * 415 even when the body is malformed as well.
 */
#include "velmora/api/rest/RestBody.h"

#include <string>

namespace velmora {

bool RestBody::isJson(std::optional<std::string_view> contentType) {
    if (!contentType) return false;
    // Parameters are cut off before trimming and lowercasing: "Application/Problem+JSON ;
    // charset=utf-8" is compared as "application/problem+json".
    std::string_view type = contentType->substr(0, contentType->find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    std::string lower(type);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "application/json" || (lower.starts_with("application/") && lower.ends_with("+json"));
}

Json RestBody::parse(const RestCall& call) {
    if (!isJson(call.request.header("Content-Type"))) throw RestStatusException(415, UNSUPPORTED_MEDIA_TYPE);
    try {
        return Json::parse(call.request.body);
    } catch (const JsonException&) {
        // The parser's own message is dropped; the client sees the fixed text.
        throw RestStatusException(400, RestErrors::MALFORMED_JSON);
    }
}

}  // namespace velmora
