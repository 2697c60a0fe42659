/*
 * Tests the text conversions: UTF-8 to 7-bit ASCII, UTF-8 validation, and both directions between
 * UTF-8 and Windows-1250, including what replaces characters that a target cannot hold.
 */
#include "common/Utf8.h"
#include "common/Windows1250.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvara {

namespace {

// The number of question marks follows UTF-16 code units, not UTF-8 bytes or characters, so three
// bytes give one mark and a four-byte character gives two.
TEST(Ascii7, ReplacesEveryUtf16CodeUnitAbove7FWithAQuestionMark)
{
    EXPECT_EQ(utf8ToAscii7(R"({"a":"b\"c"})"), R"({"a":"b\"c"})");
    EXPECT_EQ(utf8ToAscii7("Nov\xC3\xA1k"), "Nov?k"); // one BMP letter
    EXPECT_EQ(utf8ToAscii7("\xE2\x82\xAC"), "?"); // euro sign, three bytes
    EXPECT_EQ(utf8ToAscii7("x\xF0\x9F\x98\x80y"), "x??y"); // outside the BMP: a surrogate pair
    // Built with an explicit length so the NUL byte is part of the input; it and 7F, the top of
    // the range, pass unchanged.
    EXPECT_EQ(utf8ToAscii7(std::string("\0\x7F", 2)), std::string("\0\x7F", 2));
}

TEST(Utf8, ValidatesWellFormedness)
{
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xC5\x99\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xC5")); // cut short
    EXPECT_FALSE(isValidUtf8("\xC0\xAF")); // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_FALSE(isValidUtf8("\x80"));
}

TEST(Windows1250, DecodesEveryByteToOneCharacter)
{
    // "Příliš žluťoučký kůň" in the code page.
    const std::string bytes = "P\xF8\xED\x6C\x69\x9A \x9E\x6C\x75\x9D\x6F\x75\xE8\x6B\xFD \x6B\xF9\xF2";
    const std::string text = "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88";
    EXPECT_EQ(windows1250ToUtf8(bytes), text);
    EXPECT_EQ(utf8ToWindows1250(text), bytes);

    // Every byte value once, so the round trip below covers the whole code page, including the
    // bytes it assigns no character.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string decoded = windows1250ToUtf8(all);
    // One code point per input byte shows that no byte was dropped or merged on decoding.
    EXPECT_EQ(decodeUtf8Lenient(decoded).size(), 256u);
    EXPECT_EQ(utf8ToWindows1250(decoded), all) << "every byte survives the round trip";
    EXPECT_EQ(windows1250ToUtf8("\x81\x83\x88\x90\x98"), "\xC2\x81\xC2\x83\xC2\x88\xC2\x90\xC2\x98");
    EXPECT_EQ(windows1250ToUtf8("\x80"), "\xE2\x82\xAC");
}

TEST(Windows1250, ReplacesCharactersOutsideTheCodePage)
{
    EXPECT_EQ(utf8ToWindows1250("\xE4\xB8\xAD"), "?"); // a CJK character
    EXPECT_EQ(utf8ToWindows1250("a\xF0\x9F\x98\x80"), "a?"); // one character outside the BMP
    EXPECT_EQ(utf8ToWindows1250("\xC5"), "?"); // malformed
}

} // namespace

} // namespace kelvara
