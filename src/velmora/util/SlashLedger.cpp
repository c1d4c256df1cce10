/*
 * Splits a ledger text into keys, adds one offence and joins the keys again. No state is kept
 * between calls: record reads the old text through offenses and returns the new one, which has to
 * be passed in next time for the count to grow.
 */
#include "velmora/util/SlashLedger.h"

#include <algorithm>

namespace velmora {

namespace {

bool isBlank(std::string_view piece) {
    return std::all_of(piece.begin(), piece.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

}  // namespace

std::string SlashLedger::key(int64_t slot, int32_t stageId) {
    return std::to_string(slot) + ":" + std::to_string(stageId);
}

std::vector<std::string> SlashLedger::offenses(const std::optional<std::string>& ledger) {
    std::vector<std::string> keys;
    if (!ledger) return keys;
    std::string_view rest = *ledger;
    while (true) {
        const std::size_t cut = rest.find(';');
        const std::string_view piece = rest.substr(0, cut);
        // Skipping blanks keeps an empty ledger or a stray separator out of the count: "5:1;;6:2"
        // gives two keys.
        if (!isBlank(piece)) keys.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return keys;
}

std::optional<SlashLedger::Update> SlashLedger::record(const std::optional<std::string>& ledger, int64_t slot,
                                                       int32_t stageId, int32_t banThreshold) {
    std::vector<std::string> keys = offenses(ledger);
    std::string k = key(slot, stageId);
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) return std::nullopt;
    keys.push_back(std::move(k));

    Update update;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) update.ledger += ';';
        update.ledger += keys[i];
    }
    // The new key is already in keys, so with a threshold of 2 a ledger holding one key is banned
    // by its next offence.
    update.banned = static_cast<int64_t>(keys.size()) >= std::max<int64_t>(banThreshold, 1);
    return update;
}

}  // namespace velmora
