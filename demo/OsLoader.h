#pragma once

#include "WinUtils.h"

#include <string>

namespace kelvara::demo {

// The operating system's side of the loader: Windows' loader on Windows, the dynamic linker
// elsewhere. A failing call leaves its error where osLastError() reads it.

// 0 when the library cannot be loaded. A bare file name is found by the system's library search.
WUHandle osLoadLibrary(const char16_t *aName);

// Null when the export is missing. `ansiName` is in the system's ANSI code page.
void *osGetProcAddress(WUHandle aDll, const std::string &ansiName);

// The calling thread's last error: its code and the system's text for it in UTF-8, as the system
// words it (not trimmed). On Windows the code is GetLastError's and the text FormatMessage's, empty
// for code 0. Elsewhere the code is errno, and the text is the dynamic linker's account of its last
// failure when it has one (the linker sets no code of its own, so errno may well be 0 then), else
// the code's text, empty for code 0. Reading the error clears the linker's account.
struct OsError {
    unsigned long code = 0;
    std::string text;
};
OsError osLastError();

} // namespace kelvara::demo
