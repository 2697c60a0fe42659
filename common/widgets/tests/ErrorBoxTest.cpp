/*
 * Checks the full stop rule of errorBoxText against characters on both sides of the full stop's
 * code.
 */
#include "common/widgets/ErrorBox.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

TEST(ErrorBox, AppendsAFullStopAfterCharactersCodedAboveIt)
{
    // '/' and digits code above '.', so they get one; '-', ',', '!' and the newline code below it
    // and do not; empty stays empty.
    const std::vector<std::pair<std::string, std::string>> cases{ { "Chyba", "Chyba." }, { "Chyba.", "Chyba." },
        { "Chyba!", "Chyba!" }, { "kód 5", "kód 5." }, { "cesta a/", "cesta a/." }, { "dvě -", "dvě -" },
        { "\"x\"", "\"x\"" }, { "číslo é", "číslo é." }, { "", "" }, { "a ,", "a ," },
        { "KelvaraLib.dll", "KelvaraLib.dll." }, { "line\r\n", "line\r\n" }, { "ends in žluť", "ends in žluť." } };
    for (const auto &[message, shown] : cases) {
        EXPECT_EQ(errorBoxText(message).toStdString(), shown) << message;
    }
}

} // namespace

} // namespace kelvara
