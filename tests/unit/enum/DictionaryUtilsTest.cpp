/*
 * Checks the id lookup in DictionaryUtils with a small three-constant type whose ids run one above
 * its enum values. The lookup is driven both by type alone and over a caller's own list, and an id
 * that matches nothing has to raise an error in either form.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/enum/DictionaryUtils.h"

namespace velmora {
namespace {

class Stage final : public Dictionary {
public:
    enum Value { IDLE, PREPARE, COMMIT };

    Stage(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
    static std::array<Value, 3> values() { return {IDLE, PREPARE, COMMIT}; }
    // Ids start at 1, so PREPARE, enum value 1, answers to id 2.
    int32_t getId() const override { return static_cast<int32_t>(value_) + 1; }
    Value value() const { return value_; }

private:
    Value value_;
};

TEST(DictionaryUtils, FindsByIdOrFailsWithStateError) {
    EXPECT_EQ(DictionaryUtils::valueOf<Stage>(2).value(), Stage::PREPARE);
    EXPECT_EQ(DictionaryUtils::valueOf<Stage>(3).value(), Stage::COMMIT);
    const std::vector<Stage> list{Stage::IDLE, Stage::PREPARE, Stage::COMMIT};
    EXPECT_EQ(DictionaryUtils::valueOf(list, 1).value(), Stage::IDLE);

    // 0 and 4 lie just outside the valid ids 1 to 3.
    for (const int32_t id : {0, 4, -1}) {
        try {
            DictionaryUtils::valueOf<Stage>(id);
            ADD_FAILURE() << "no error for " << id;
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "Type ID not found");
        }
    }
    EXPECT_THROW(DictionaryUtils::valueOf(list, 4), std::logic_error);
}

}  // namespace
}  // namespace velmora
