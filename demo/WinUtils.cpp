/*
 * Implements the loader routines on top of OsLoader. The handle and address variables passed in by
 * the caller act as the only cache, so a set variable short-circuits its step. Every failure is
 * routed to WUCreateException, which reads the operating system's error and throws.
 */
#include "WinUtils.h"

#include "OsLoader.h"
#include "TextCodec.h"

#include <stdexcept>
#include <string>

namespace kelvara::demo {

void WULoadLibrary(const char16_t *aName, WUHandle &aHandle)
{
    if (aHandle != 0) {
        return;
    }
    // On failure osLoadLibrary returns 0, so aHandle is written but stays 0 and a later call tries
    // to load again.
    aHandle = osLoadLibrary(aName);
    if (aHandle == 0) {
        WUCreateException(aName);
    }
}

void WUGetProcAdress(const char16_t *aProcName, WUHandle aDll, void *&aProc)
{
    if (aProc != nullptr) {
        return;
    }
    // Converted before the lookup, so that nothing runs between the failing call and the
    // reading of its error code.
    const std::string ansiName = utf8ToAnsi(utf16ToUtf8(aProcName));
    aProc = osGetProcAddress(aDll, ansiName);
    if (aProc == nullptr) {
        WUCreateException(aProcName);
    }
}

void WUGetProcAdressEx(const char16_t *aProcName, void *&aProc, const char16_t *aDllName, WUHandle &aDll)
{
    if (aProc != nullptr) {
        return;
    }
    WULoadLibrary(aDllName, aDll);
    WUGetProcAdress(aProcName, aDll, aProc);
}

void WUCreateException(const char16_t *s)
{
    // The error is read first, before any other call can replace it.
    OsError error = osLastError();
    std::string message;
    if (error.code != 0 || !error.text.empty()) {
        std::string &text = error.text;
        // Trailing dots and bytes up to 32 (spaces, CR, LF) are removed, so a text ending in
        // ".\r\n" loses all three bytes before ". " is appended.
        while (!text.empty() && (text.back() == '.' || static_cast<unsigned char>(text.back()) <= 32)) {
            text.pop_back();
        }
        message = "System Error.  Code: " + std::to_string(error.code) + ".\r\n" + text;
    } else {
        message = "A call to an OS function failed";
    }
    throw std::runtime_error(message + ". " + utf16ToUtf8(s));
}

} // namespace kelvara::demo
