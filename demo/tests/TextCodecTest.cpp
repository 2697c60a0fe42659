/*
 * Checks the text conversions between the library's ANSI code-page text, UTF-8 and UTF-16. Czech
 * letters must survive both ways, characters the code page lacks become '?', and a null library
 * text reads as empty. Unpaired UTF-16 surrogates become U+FFFD.
 */
#include "TextCodec.h"

#include <gtest/gtest.h>

namespace kelvara::demo {

namespace {

// "Příliš žluťoučký kůň" in the ANSI code page of Czech Windows.
const std::string kCzechAnsi = "P\xF8\xED"
                               "li\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";
const std::string kCzechUtf8 = "Příliš žluťoučký kůň";

TEST(TextCodec, CzechLettersSurviveBothWays)
{
    EXPECT_EQ(ansiToUtf8(kCzechAnsi), kCzechUtf8);
    EXPECT_EQ(utf8ToAnsi(kCzechUtf8), kCzechAnsi);
}

TEST(TextCodec, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // The expected literal is split so that "b" is not read as part of the \x80 escape.
    EXPECT_EQ(utf8ToAnsi("a€b日"),
        "a\x80"
        "b?");
}

TEST(TextCodec, NullLibraryTextReadsAsEmpty)
{
    EXPECT_EQ(libraryTextToUtf8(nullptr), "");
    EXPECT_EQ(libraryTextToUtf8(kCzechAnsi.c_str()), kCzechUtf8);
}

struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
};

class Utf16ToUtf8Test : public testing::TestWithParam<Utf16Case>
{
};

TEST_P(Utf16ToUtf8Test, Converts)
{
    EXPECT_EQ(utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// The last two cases are a lone high and a lone low surrogate. Each becomes one U+FFFD, and the
// 'x' after the low one survives.
INSTANTIATE_TEST_SUITE_P(Texts, Utf16ToUtf8Test,
    testing::Values(Utf16Case{ u"", "" }, Utf16Case{ u"getPat", "getPat" }, Utf16Case{ u"Příjem", "Příjem" },
        Utf16Case{ u"a\U0001F600b", "a\U0001F600b" }, Utf16Case{ std::u16string(1, char16_t(0xD800)), "\uFFFD" },
        Utf16Case{ std::u16string{ char16_t(0xDC00), u'x' }, "\uFFFDx" }));

} // namespace

} // namespace kelvara::demo
