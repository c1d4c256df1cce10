/*
 * Turns byte codes and names into modes by searching values() and comparing with what each mode
 * itself reports, so both directions stay in step.
 */
#include "velmora/core/sync/SyncMode.h"

#include <stdexcept>
#include <string>

namespace velmora {

SyncMode SyncMode::ofByte(int8_t code) {
    for (const Value value : values()) {
        if (SyncMode(value).toByte() == code) return value;
    }
    throw std::invalid_argument("Sync mode by name: " + std::to_string(static_cast<int>(code)) + " not found");
}

SyncMode SyncMode::valueOf(std::string_view name) {
    for (const Value value : values()) {
        if (SyncMode(value).name() == name) return value;
    }
    throw std::invalid_argument("Unknown sync mode: " + std::string(name));
}

std::string_view SyncMode::name() const noexcept {
    switch (value_) {
        case LIGHT:
            return "LIGHT";
        case FULL:
            return "FULL";
    }
    // Reached when value_ matches no enumerator, for example after a cast from another number.
    return "UNKNOWN";
}

}  // namespace velmora
