/*
 * Picks the text that names a client, trying the forwarded header first when the proxy is trusted
 * and then the connection's address.
 */
#include "velmora/api/ClientAddress.h"

namespace velmora {

std::string ClientAddress::of(bool trustProxy, std::optional<std::string_view> forwardedFor,
                              const std::optional<std::string>& remoteAddress) {
    if (trustProxy && forwardedFor) {
        // Without a comma find gives npos and the whole header is the item; "a , b" gives "a".
        std::string_view first = forwardedFor->substr(0, forwardedFor->find(','));
        // Blanks and control characters around the item do not count.
        while (!first.empty() && static_cast<unsigned char>(first.front()) <= ' ') first.remove_prefix(1);
        while (!first.empty() && static_cast<unsigned char>(first.back()) <= ' ') first.remove_suffix(1);
        // An empty first item, as in ",b", falls back to the connection's address; later items are
        // not tried.
        if (!first.empty()) return std::string(first);
    }
    if (remoteAddress && !remoteAddress->empty()) return *remoteAddress;
    return "unknown";
}

}  // namespace velmora
