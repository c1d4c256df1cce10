#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The client key of a request or WebSocket connection: behind a trusted proxy the first comma-separated item
// of the first "X-Forwarded-For" header, trimmed and not empty; otherwise the connection's remote address, or
// "unknown" when there is none.
class ClientAddress {
public:
    ClientAddress() = delete;

    static std::string of(bool trustProxy, std::optional<std::string_view> forwardedFor,
                          const std::optional<std::string>& remoteAddress);
};

}  // namespace velmora
