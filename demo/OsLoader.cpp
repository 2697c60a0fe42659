#include "OsLoader.h"

#include "TextCodec.h"

#ifdef _WIN32
#include <windows.h>

#include <string_view>
#else
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#endif

namespace kelvara::demo {

#ifdef _WIN32

WUHandle osLoadLibrary(const char16_t *aName)
{
    // Windows' wide texts are UTF-16, so each unit carries over unchanged.
    const std::u16string_view name(aName);
    const std::wstring wideName(name.begin(), name.end());
    return reinterpret_cast<WUHandle>(LoadLibraryW(wideName.c_str()));
}

void *osGetProcAddress(WUHandle aDll, const std::string &ansiName)
{
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(aDll), ansiName.c_str()));
}

OsError osLastError()
{
    const DWORD code = GetLastError();
    if (code == 0) {
        return {};
    }
    wchar_t buffer[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        buffer, sizeof buffer / sizeof buffer[0], nullptr);
    return { code, utf16ToUtf8(std::u16string(buffer, buffer + length)) };
}

#else

WUHandle osLoadLibrary(const char16_t *aName)
{
    const std::string fileName = utf16ToUtf8(aName);
    // The error code and text are those of this call alone, not ones left over from earlier work.
    dlerror();
    errno = 0;
    return reinterpret_cast<WUHandle>(dlopen(fileName.c_str(), RTLD_NOW));
}

void *osGetProcAddress(WUHandle aDll, const std::string &ansiName)
{
    dlerror();
    errno = 0;
    return dlsym(reinterpret_cast<void *>(aDll), ansiName.c_str());
}

OsError osLastError()
{
    const int code = errno;
    // The dynamic linker's own account of its last failure says more than the code's text.
    if (const char *text = dlerror()) {
        return { static_cast<unsigned long>(code), text };
    }
    if (code == 0) {
        return {};
    }
    return { static_cast<unsigned long>(code), std::strerror(code) };
}

#endif

} // namespace kelvara::demo
