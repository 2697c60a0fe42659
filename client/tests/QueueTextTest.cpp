/*
 * Checks parseQueueText, which turns 32-bit queue numbers separated by commas or blanks into a
 * vector and refuses anything else with an InvalidArgument error that quotes the text.
 */
#include "QueueText.h"
#include "kelvara/ClientError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvara::ClientError;
using kelvara::ErrorKind;
using kelvara::parseQueueText;

struct Valid {
    const char *text;
    std::vector<std::int32_t> queues;
};

TEST(QueueText, ListsAreSeparatedByCommasOrBlanks)
{
    // The lowest value is written as -2147483647 - 1 because 2147483648 alone does not fit an int
    // before the minus applies; empty or blank text gives no queues, and repeated numbers are
    // kept.
    const Valid cases[] = {
        { "0", { 0 } },
        { "1,2", { 1, 2 } },
        { "1, 2 ,3", { 1, 2, 3 } },
        { "1 2\t3", { 1, 2, 3 } },
        { " 7 ", { 7 } },
        { "-1,2147483647,-2147483648", { -1, 2147483647, -2147483647 - 1 } },
        { "1,1", { 1, 1 } },
        { "", {} },
        { "  ", {} },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseQueueText(c.text), c.queues) << '"' << c.text << '"';
    }
}

TEST(QueueText, AnythingElseIsRefusedWithTheText)
{
    for (const char *text : { "a", "1;2", "1,,2", ",1", "1,", "1.5", "+1", "2147483648", "1, x", "0x10", "," }) {
        try {
            parseQueueText(text);
            ADD_FAILURE() << '"' << text << "\" was taken";
        } catch (const ClientError &e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos) << e.what();
        }
    }
}

} // namespace
