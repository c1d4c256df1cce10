#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A producer's recorded offences: "<slot>:<stage id>" keys in the order recorded, joined by ";". A producer
// has at most one offence per slot and stage; it is banned when a new offence brings the count to
// max(ban threshold, 1). Pure; safe on any thread.
class SlashLedger {
public:
    SlashLedger() = delete;

    struct Update {
        std::string ledger;
        bool banned = false;
        bool operator==(const Update&) const = default;
    };

    static std::string key(int64_t slot, int32_t stageId);
    // The non-blank pieces between ";", in order and untrimmed; none for no ledger.
    static std::vector<std::string> offenses(const std::optional<std::string>& ledger);
    // None when the offence is already recorded (the caller then changes nothing).
    static std::optional<Update> record(const std::optional<std::string>& ledger, int64_t slot, int32_t stageId,
                                        int32_t banThreshold);
};

}  // namespace velmora
