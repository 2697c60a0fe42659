#pragma once

#include "WinUtils.h"

#include <string>

// The operating system's side of the loader: Windows' loader on Windows, the dynamic linker
// elsewhere. A failing call leaves its error where osLastError() reads it.

// 0 when the library cannot be loaded. A bare file name is found by the system's library search.
WUHandle osLoadLibrary(const char16_t *aName);

// Null when the export is missing. `ansiName` is in the system's ANSI code page.
void *osGetProcAddress(WUHandle aDll, const std::string &ansiName);

// The calling thread's last error code (GetLastError on Windows, errno elsewhere).
unsigned long osLastError();

// The system's message text for `code` in UTF-8, as the system words it (not trimmed).
std::string osErrorText(unsigned long code);
