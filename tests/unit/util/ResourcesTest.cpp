/*
 * Checks that embedded resources can be fetched whole by name and that an unknown name is
 * reported.
 */
#include <gtest/gtest.h>

#include "velmora/util/Resources.h"

namespace velmora {

TEST(Resources, WordListIsEmbeddedWhole) {
    auto words = Resources::get("bip39-english.txt");
    EXPECT_EQ(words.size(), 13116u);
    EXPECT_EQ(words.substr(0, 8), "abandon\n");
    EXPECT_EQ(Resources::list("bip39").size(), 1u);
}

TEST(Resources, MissingNameIsAbsentOrNamedInTheError) {
    EXPECT_FALSE(Resources::find("no/such/file").has_value());
    try {
        Resources::get("no/such/file");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // Callers of get learn the missing name from the message, whereas find reports it by an
        // empty optional.
        EXPECT_NE(std::string(e.what()).find("no/such/file"), std::string::npos);
    }
}

}  // namespace velmora
