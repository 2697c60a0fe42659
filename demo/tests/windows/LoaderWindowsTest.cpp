// The loader and the bindings against Windows' own loader. GoogleTest is not at hand for the
// cross compilers, so this program checks itself: it prints every failure, closes with
// "N passed, M failed" and exits non-zero when anything failed.
//
// Run from a folder without KelvaraLib.dll; the first argument is the folder that holds the
// stand-in that has only the two create exports.

#include "KelvaraInterface.h"
#include "WinUtils.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

using namespace kelvara::demo;

namespace {

// Counters shared by every check; main prints both and sets the exit code from failed.
int passed = 0;
int failed = 0;

// Only failures are printed, so `what` must carry both the expectation and the text that broke it.
void check(bool condition, const std::string &what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// Spells CR and LF out and adds quotes, so a failure stays on one line and shows where the breaks
// sit; for example a text holding CR, LF and "b" prints as "\r\nb" in quotes.
std::string shown(const std::string &text)
{
    std::string result;
    for (const char c : text) {
        result += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return "\"" + result + "\"";
}

// Only std::runtime_error is caught; any other exception ends the program. "<no exception>" never
// matches an expected message, so a call that does not throw fails the check that follows.
std::string messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "<no exception>";
}

bool endsWith(const std::string &text, const std::string &end)
{
    // The size test comes first, because text.size() - end.size() would wrap around for a shorter
    // text.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "System Error.  Code: <code>." CR LF, the system's text trimmed of full stops and blanks at its
// end, ". " and the name. The system's wording itself is the system's business.
void checkSystemMessage(const std::string &message, unsigned long code, const std::string &name)
{
    const std::string head = "System Error.  Code: " + std::to_string(code) + ".\r\n";
    const std::string tail = ". " + name;
    // rfind from position 0 can only match at the start, so this is a prefix test.
    check(message.rfind(head, 0) == 0, "starts with " + shown(head) + ": " + shown(message));
    check(endsWith(message, tail), "ends with " + shown(tail) + ": " + shown(message));
    // At least one character must lie between head and tail, or text.back() would be taken on an
    // empty string.
    if (message.size() > head.size() + tail.size()) {
        const std::string text = message.substr(head.size(), message.size() - head.size() - tail.size());
        // Cast to unsigned so bytes above 127 count as large rather than negative; a trailing
        // space (32), a control character or a full stop fails.
        const unsigned char last = static_cast<unsigned char>(text.back());
        check(last != '.' && last > 32, "system text trimmed: " + shown(text));
        check(text.find_first_of("\r\n") == std::string::npos, "system text on one line: " + shown(text));
    } else {
        check(false, "a system text: " + shown(message));
    }
}

void missingLibrary()
{
    WUHandle handle = 0;
    // A second attempt must fail the same way, so a failed load leaves nothing behind, and handle
    // stays 0 both times.
    for (int attempt = 0; attempt < 2; ++attempt) {
        checkSystemMessage(
            messageOf([&] { WULoadLibrary(u"KelvaraLib.dll", handle); }), ERROR_MOD_NOT_FOUND, "KelvaraLib.dll");
        check(handle == 0, "handle left 0 after a failed load");
    }
}

void loadedLibraryAndExports()
{
    WUHandle handle = 0;
    // kernel32.dll is mapped into every process, so the loaded handle must equal the one
    // GetModuleHandleW reports.
    WULoadLibrary(u"kernel32.dll", handle);
    check(handle == reinterpret_cast<WUHandle>(GetModuleHandleW(L"kernel32.dll")), "kernel32 loaded");
    const WUHandle loaded = handle;
    // KelvaraLib.dll is absent, so this call can only get through because a non-zero handle skips
    // loading. A throw here would end the program uncaught.
    WULoadLibrary(u"KelvaraLib.dll", handle);
    check(handle == loaded, "a set handle is used unchanged");

    void *proc = nullptr;
    checkSystemMessage(
        messageOf([&] { WUGetProcAdress(u"noSuchExport", handle, proc); }), ERROR_PROC_NOT_FOUND, "noSuchExport");
    check(proc == nullptr, "address left null after a failed lookup");
    WUGetProcAdress(u"GetTickCount", handle, proc);
    check(proc == reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")),
        "another export of the same module is found");

    // A non-null address must make WUGetProcAdressEx return before loading; `none` staying 0 shows
    // no load was tried.
    int marker = 0;
    void *set = &marker;
    WUHandle none = 0;
    WUGetProcAdressEx(u"GetTickCount", set, u"KelvaraLib.dll", none);
    check(set == &marker && none == 0, "a set address touches no library");
}

void codeZero()
{
    // Code 0 selects the plain message without the "System Error" head.
    SetLastError(0);
    const std::string message = messageOf([] { WUCreateException(u"KelvaraLib.dll"); });
    check(message == "A call to an OS function failed. KelvaraLib.dll", "code 0: " + shown(message));
}

void bindings(const std::wstring &standInFolder)
{
    PPacientArray patients = nullptr;
    std::int32_t count = -1;
    // The folder is not yet searched, so the first binding call fails with ERROR_MOD_NOT_FOUND and
    // DllHandle stays 0.
    checkSystemMessage(messageOf([] { createCommunicationHandle(); }), ERROR_MOD_NOT_FOUND, "KelvaraLib.dll");
    check(DllHandle == 0, "DllHandle stays 0 while the library is missing");

    // After SetDllDirectoryW the folder is searched, and the next call tries the load again
    // instead of keeping the earlier failure.
    SetDllDirectoryW(standInFolder.c_str());
    check(createCommunicationHandle() != nullptr, "the next call loads the library");
    check(DllHandle != 0, "DllHandle set by the first load");
    // The library found in that folder does not export getPat, so the lookup fails. count keeps
    // its -1 to show that nothing was written.
    checkSystemMessage(messageOf([&] { getPat(nullptr, &patients, &count); }), ERROR_PROC_NOT_FOUND, "getPat");
    check(count == -1, "no out-value written by a failing binding");
    check(createCallbackHandle() != nullptr, "the other exports still work");
}

} // namespace

int main(int argc, char **argv)
{
    // Code 2 marks a wrong call, apart from 1 for failed checks.
    if (argc != 2) {
        std::printf("usage: LoaderWindowsTest <folder of the stand-in KelvaraLib.dll>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The order matters: the first three rely on KelvaraLib.dll not being loadable, and bindings
    // changes the DLL search path, so it runs last.
    missingLibrary();
    loadedLibraryAndExports();
    codeZero();
    // Each byte becomes one wide character, so only an ASCII path arrives unchanged.
    bindings(std::wstring(folder.begin(), folder.end()));
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
