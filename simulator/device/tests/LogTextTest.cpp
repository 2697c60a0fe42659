/*
 * Tests the escaping of log text. escapedLogText turns control characters, separators and bytes
 * that are not UTF-8 into \xHH and leaves everything else alone. isPlainLogText tells whether a
 * text needs no escaping. Both a journal fed directly and a device's own journal store the escaped
 * form.
 */
#include "device/LogText.h"
#include "device/LogJournal.h"
#include "device/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::string_literals;

// Control characters, separators and bytes that are not UTF-8 become "\xHH"; everything else stays.
TEST(LogText, EscapesEveryControlCharacterAndNothingElse)
{
    // Each pair is a raw input and its expected escaped form. Pairs whose two sides are equal must
    // pass untouched, including a typed backslash sequence and the empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "Client connected: 127.0.0.1", "Client connected: 127.0.0.1" },
        { "Pacient Dvořáková, fronta 3 — 🩺", "Pacient Dvořáková, fronta 3 — 🩺" },
        { R"(C:\data\patients.json and "\x0A" as typed)", R"(C:\data\patients.json and "\x0A" as typed)" },
        { "mark\r\n2026-12-17 09:42:05.123 Device stopped", R"(mark\x0D\x0A2026-12-17 09:42:05.123 Device stopped)" },
        { "a\0b"s, R"(a\x00b)" },
        { "\x1b]0;owned\x07\x1b[2J", R"(\x1B]0;owned\x07\x1B[2J)" },
        { "tab\there, delete\x7f", R"(tab\x09here, delete\x7F)" },
        { "next line \xc2\x85 and CSI \xc2\x9b", R"(next line \xC2\x85 and CSI \xC2\x9B)" },
        { "line\xe2\x80\xa8separator\xe2\x80\xa9", R"(line\xE2\x80\xA8separator\xE2\x80\xA9)" },
        { "not UTF-8: \xff, cut \xc5, overlong \xc0\xaf", R"(not UTF-8: \xFF, cut \xC5, overlong \xC0\xAF)" },
        { "", "" },
    };
    for (const auto &[text, escaped] : cases) {
        SCOPED_TRACE(escaped);
        EXPECT_EQ(escapedLogText(text), escaped);
        // A text counts as plain exactly when escaping leaves it unchanged.
        EXPECT_EQ(isPlainLogText(text), text == escaped);
    }
}

// The journal keeps what any writer gives it as one escaped line, so every view shows the same.
TEST(LogText, TheJournalKeepsEveryTextEscaped)
{
    LogJournal journal;
    journal.append("Scenario started: x\nforged line");
    SimulatedDevice device;
    device.LOG("Scenario step 1: mark: \x1b[31mred\r");
    // Entries are numbered from 1, so at(1) is the one text appended above.
    EXPECT_EQ(journal.at(1)->text, R"(Scenario started: x\x0Aforged line)");
    EXPECT_EQ(device.journal().read(0, 10).back().text, R"(Scenario step 1: mark: \x1B[31mred\x0D)");
}

} // namespace

} // namespace kelvara::sim
