#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Text from outside the process (peers, clients, manifests), made fit for one log line: it can neither start
// a new line, move the terminal's cursor, reorder what follows, nor flood the log.
class LogText {
public:
    LogText() = delete;

    // The most bytes the escaped text keeps; "..." follows when anything was cut.
    static constexpr std::size_t MAX_BYTES = 256;

    // Backslash, tab, CR and LF become \\, \t, \r and \n; other C0 controls, DEL and bytes that are not
    // UTF-8 become \xNN; C1 controls and the bidirectional overrides become \uNNNN. The cut never splits an
    // escape or a character.
    static std::string sanitize(std::string_view text);
};

}  // namespace velmora
