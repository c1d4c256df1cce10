/*
 * Compares the whole vector returned by HeightRange::inclusive with an expected list, so a
 * missing, repeated or misplaced height fails as surely as a wrong bound.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "velmora/util/HeightRange.h"

namespace velmora {
namespace {

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

// A loop that steps past MAX before testing its end would overflow int64_t. Reversed bounds such
// as {7, 6} must give an empty list.
TEST(HeightRange, ListsEveryHeightOnceUpToTheEndsOfTheRange) {
    struct Case {
        int64_t from;
        int64_t to;
        std::vector<int64_t> heights;
    };
    const std::vector<Case> cases = {
        {0, 2, {0, 1, 2}},
        {7, 7, {7}},
        {7, 6, {}},
        {MAX, MIN, {}},
        {MAX - 2, MAX, {MAX - 2, MAX - 1, MAX}},
        {MAX, MAX, {MAX}},
        {MIN, MIN + 1, {MIN, MIN + 1}},
        {-1, 1, {-1, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(HeightRange::inclusive(c.from, c.to), c.heights) << c.from << ".." << c.to;
}

}  // namespace
}  // namespace velmora
