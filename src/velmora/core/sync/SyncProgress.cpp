/*
 * Formats a progress snapshot as one line of text, with the status by name and the numbers in
 * decimal; streaming writes the same text.
 */
#include "velmora/core/sync/SyncProgress.h"

namespace velmora {

std::string SyncProgress::toString() const {
    return "SyncProgress(status=" + std::string(velmora::toString(status)) +
           ", tipHeight=" + std::to_string(tipHeight) + ", stagedBlocks=" + std::to_string(stagedBlocks) +
           ", targetHeight=" + std::to_string(targetHeight) + ")";
}

std::ostream& operator<<(std::ostream& out, const SyncProgress& progress) { return out << progress.toString(); }

}  // namespace velmora
