/*
 * Writes the tip hash to a small file at shutdown and takes it back at the next start. Reading
 * also removes the file, so one write vouches for one start only.
 */
#include "velmora/component/core/CleanShutdownMarker.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora {

void CleanShutdownMarker::write(const std::string& tipHash) const noexcept {
    try {
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << tipHash << '\n';
        out.flush();
    } catch (...) {
        // The next start finds no marker, or a stale one, and sweeps.
    }
}

std::optional<std::string> CleanShutdownMarker::consume() const noexcept {
    std::optional<std::string> text;
    try {
        std::error_code ec;
        if (std::filesystem::is_regular_file(file_, ec)) {
            std::ifstream in(file_, std::ios::binary);
            if (in) {
                std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (!in.bad()) {
                    const char* space = " \t\n\r\f\v";
                    const auto first = content.find_first_not_of(space);
                    if (first != std::string::npos) {
                        const auto last = content.find_last_not_of(space);
                        // For "ab12" and a line feed, first is 0 and last is 3, so four characters
                        // are kept and the line feed from write is dropped.
                        text = content.substr(first, last - first + 1);
                    }
                }
            }
        }
    } catch (...) {
        text.reset();
    }
    // The error_code overload reports a failed removal without throwing, and the text already read
    // is still returned.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    return text;
}

}  // namespace velmora
