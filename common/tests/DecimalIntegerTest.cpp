/*
 * Checks both int32 readers of decimal text. parseDecimalInt32 returns an empty optional when it
 * refuses; decimalTextToInt32 throws a runtime_error that quotes the text.
 */
#include "common/DecimalInteger.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara {

namespace {

TEST(DecimalInteger, ReadsExactlySigned32BitDecimals)
{
    // Only an optional minus and digits are taken, leading zeros and "-0" included. A plus sign,
    // space, fraction, exponent, hex prefix or value outside int32 is refused. The minimum is
    // written -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{ { "0", 0 }, { "-0", 0 },
        { "0042", 42 }, { "-1", -1 }, { "2147483647", 2147483647 }, { "-2147483648", -2147483647 - 1 },
        { "2147483648", std::nullopt }, { "-2147483649", std::nullopt }, { "99999999999999999999", std::nullopt },
        { "", std::nullopt }, { "-", std::nullopt }, { "+5", std::nullopt }, { " 5", std::nullopt },
        { "5 ", std::nullopt }, { "5.0", std::nullopt }, { "5e0", std::nullopt }, { "0x10", std::nullopt },
        { "--5", std::nullopt }, { "5-", std::nullopt } };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(parseDecimalInt32(text), expected) << '"' << text << '"';
    }
}

TEST(DecimalInteger, ThrowingFormQuotesTheText)
{
    EXPECT_EQ(decimalTextToInt32("-17"), -17);
    try {
        decimalTextToInt32("12a");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &error) {
        // The search includes the quotes around the text.
        EXPECT_NE(std::string(error.what()).find("\"12a\""), std::string::npos) << error.what();
    }
}

} // namespace

} // namespace kelvara
