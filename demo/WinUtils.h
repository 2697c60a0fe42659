#pragma once

#include <cstdint>

namespace kelvara::demo {

// Loading a library by file name and binding its exports by name, with every loader failure
// turned into an exception that names the library or the export.
//
// The routines keep no state: the caller's handle and address variables are the only cache.
// No locks; callers that share a variable between threads serialise their calls.

// A module handle; 0 means "not loaded". Pointer-sized, so that it holds the loader's handle on
// 64-bit hosts too (on 32-bit Windows it is the unsigned 32-bit module handle).
using WUHandle = std::uintptr_t;

// Library file names and export names are NUL-terminated UTF-16 texts.

// Loads the library unless `aHandle` is already non-zero (the name is then not compared).
// On failure `aHandle` stays 0 and the exception names `aName`.
void WULoadLibrary(const char16_t *aName, WUHandle &aHandle);

// Looks the export up in `aDll` unless `aProc` is already set. The name is converted to the
// system's ANSI code page. On failure `aProc` stays null and the exception names the export.
void WUGetProcAdress(const char16_t *aProcName, WUHandle aDll, void *&aProc);

// Loads the library into `aDll` if needed, then looks the export up if needed. An `aProc` that is
// already set leaves the library untouched.
void WUGetProcAdressEx(const char16_t *aProcName, void *&aProc, const char16_t *aDllName, WUHandle &aDll);

// Throws std::runtime_error built from the calling thread's last operating-system error:
// "System Error.  Code: N." CR LF and the system's text (on Linux the dynamic linker's account of
// the failure), or "A call to an OS function failed" when the system gives neither a code nor a
// text; then ". " and `s`.
[[noreturn]] void WUCreateException(const char16_t *s);

} // namespace kelvara::demo
