/*
 * Checks that sync modes convert to and from their byte codes and names without loss, and that
 * unknown input ends in std::invalid_argument instead of a default mode.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velmora/core/sync/SyncMode.h"

namespace velmora {
namespace {

TEST(SyncMode, CodesAndNames) {
    EXPECT_EQ(SyncMode::ofByte(1), SyncMode::LIGHT);
    EXPECT_EQ(SyncMode::ofByte(2), SyncMode::FULL);
    EXPECT_EQ(SyncMode(SyncMode::FULL).toByte(), 2);
    // Walking values() takes a newly listed mode into the round trip without a change here.
    for (const auto mode : SyncMode::values()) {
        EXPECT_EQ(SyncMode::ofByte(SyncMode(mode).toByte()), mode);
        EXPECT_EQ(SyncMode::valueOf(SyncMode(mode).name()), mode);
    }
    EXPECT_EQ(toString(SyncMode::LIGHT), "LIGHT");
    EXPECT_EQ(SyncMode(SyncMode::FULL).name(), "FULL");
}

TEST(SyncMode, UnknownCodeOrNameIsInvalidArgument) {
    const struct {
        int8_t code;
        const char* message;
    } cases[] = {
        {0, "Sync mode by name: 0 not found"},
        {-1, "Sync mode by name: -1 not found"},
        {3, "Sync mode by name: 3 not found"},
        {-128, "Sync mode by name: -128 not found"},
    };
    for (const auto& c : cases) {
        // Caught by hand because EXPECT_THROW compares only the type, while the message must match
        // exactly.
        try {
            SyncMode::ofByte(c.code);
            // Cast because a stream prints an int8_t as a character.
            ADD_FAILURE() << "no error for " << static_cast<int>(c.code);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_THROW(SyncMode::valueOf("SLOW"), std::invalid_argument);
    // Names are matched by case, so "full" is not FULL.
    EXPECT_THROW(SyncMode::valueOf("full"), std::invalid_argument);
    EXPECT_THROW(SyncMode::valueOf(""), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
