/*
 * Checks TOptional both ways: a held string reads back through Value(), while Value() on an empty
 * one throws BadOptionalAccess carrying a fixed message.
 */
#include "common/Optional.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvara {

namespace {

TEST(Optional, HoldsAValueOrNothing)
{
    const TOptional<std::string> holding(std::string("192.168.1.20"));
    ASSERT_TRUE(holding.HasValue());
    EXPECT_EQ(holding.Value(), "192.168.1.20");

    const TOptional<std::string> empty;
    EXPECT_FALSE(empty.HasValue());
    // Reaching FAIL means Value() returned instead of throwing.
    try {
        (void)empty.Value();
        FAIL() << "reading an empty optional must raise";
    } catch (const BadOptionalAccess &error) {
        EXPECT_STREQ(error.what(), "You are trying to access a non-existant value in TOptional.");
    }
}

} // namespace

} // namespace kelvara
