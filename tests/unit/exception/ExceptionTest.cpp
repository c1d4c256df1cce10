/*
 * Pins the numbering and names of the exception kinds, the optional kind carried by a validation
 * error, and the class relations between the four exception types. The relations are checked at
 * compile time and again by throwing through nested handlers, since callers depend on which catch
 * clause takes which error.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "velmora/exception/CoreException.h"
#include "velmora/exception/ExceptionType.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"

namespace velmora {
namespace {

TEST(Exception, KindsKeepDeclarationOrderAndNames) {
    // Numeric positions are pinned, so inserting or reordering a kind ahead of these fails here.
    EXPECT_EQ(static_cast<int>(ExceptionType::INCORRECT_HASH), 0);
    EXPECT_EQ(static_cast<int>(ExceptionType::INVALID_NONCE), 9);
    EXPECT_EQ(static_cast<int>(ExceptionType::CONTRACT_METHOD_NOT_EXISTS), 12);
    EXPECT_EQ(toString(ExceptionType::INSUFFICIENT_ACTUAL_BALANCE), "INSUFFICIENT_ACTUAL_BALANCE");
    EXPECT_EQ(toString(ExceptionType::CONTRACT_METHOD_NOT_EXISTS), "CONTRACT_METHOD_NOT_EXISTS");
}

TEST(Exception, ValidationKindIsOptional) {
    const ValidationException plain("broken");
    // Without a kind the optional is empty, which keeps it distinct from INCORRECT_HASH, whose
    // value is 0.
    EXPECT_FALSE(plain.getType().has_value());
    EXPECT_STREQ(plain.what(), "broken");

    const ValidationException typed("bad nonce", ExceptionType::INVALID_NONCE);
    ASSERT_TRUE(typed.getType().has_value());
    EXPECT_EQ(toString(*typed.getType()), "INVALID_NONCE");

    EXPECT_STREQ(CoreException("").what(), "");
}

TEST(Exception, TheFourAreSiblings) {
    static_assert(std::is_base_of_v<std::runtime_error, CoreException>);
    static_assert(std::is_base_of_v<std::runtime_error, NotFoundException>);
    static_assert(std::is_base_of_v<std::runtime_error, SynchronizationException>);
    static_assert(std::is_base_of_v<std::runtime_error, ValidationException>);
    static_assert(!std::is_base_of_v<CoreException, ValidationException>);
    static_assert(!std::is_base_of_v<ValidationException, CoreException>);

    // The inner handler returns true only for a CoreException; a sibling passes it, lands in the
    // outer runtime_error handler and falls through to false.
    const auto caughtAsCore = [](auto raise) {
        try {
            try {
                raise();
            } catch (const CoreException&) {
                return true;
            }
        } catch (const std::runtime_error&) {
        }
        return false;
    };
    EXPECT_TRUE(caughtAsCore([] { throw CoreException("x"); }));
    EXPECT_FALSE(caughtAsCore([] { throw ValidationException("x"); }));
    EXPECT_FALSE(caughtAsCore([] { throw SynchronizationException("Application is not synchronized!"); }));

    try {
        try {
            throw CoreException("refused");
        } catch (const ValidationException&) {
            // FAIL is reached only if the two types become related, because a handler also accepts
            // derived classes.
            FAIL() << "a validation handler caught a core error";
        }
    } catch (const CoreException& e) {
        EXPECT_STREQ(e.what(), "refused");
    }
}

}  // namespace
}  // namespace velmora
