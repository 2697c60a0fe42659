/*
 * Converts texts between the library's 8-bit code page and the program's UTF-8 and UTF-16. On
 * Windows the system code page is used, always passing through UTF-16 with the system's
 * converters. Elsewhere a fixed Windows-1250 table is used. UTF-16 to UTF-8 is done here by hand
 * on every platform.
 */
#include "TextCodec.h"

#include "common/Utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "common/Windows1250.h"
#endif

namespace kelvara::demo {

namespace {

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

#ifdef _WIN32
// Through UTF-16, the only form both of Windows' conversions share.
std::wstring toWide(UINT codePage, std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call, with no buffer, only measures the output; the second fills a buffer of
    // exactly that length. A failing conversion returns 0, so the result is then an empty string.
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string fromWide(UINT codePage, const std::wstring &wide)
{
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}
#endif

} // namespace

std::string ansiToUtf8(std::string_view ansi)
{
#ifdef _WIN32
    return fromWide(CP_UTF8, toWide(CP_ACP, ansi));
#else
    return windows1250ToUtf8(ansi);
#endif
}

std::string utf8ToAnsi(std::string_view utf8)
{
#ifdef _WIN32
    return fromWide(CP_ACP, toWide(CP_UTF8, utf8));
#else
    return utf8ToWindows1250(utf8);
#endif
}

std::string libraryTextToUtf8(const char *ansi)
{
    return ansi == nullptr ? std::string() : ansiToUtf8(std::string_view(ansi));
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    // Each UTF-16 unit yields at least one UTF-8 byte, so the input size is a lower bound on the
    // output size.
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        // A pair is formed only when a low surrogate follows within bounds; any other surrogate
        // falls to the U+FFFD branch below.
        if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            const char32_t high = unit - 0xD800;
            const char32_t low = utf16[i + 1] - 0xDC00;
            // For example, 0xD83D 0xDE00 gives high 0x3D and low 0x200, so (0x3D << 10) | 0x200 =
            // 0xF600, and adding 0x10000 gives U+1F600. The extra ++i skips the low unit that was
            // just used.
            appendUtf8(out, 0x10000 + ((high << 10) | low));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace kelvara::demo
