/*
 * Tests the Linux loader wrappers against the library built with only the two create exports and
 * against a path that does not exist. WULoadLibrary loads only while the handle is 0 and leaves it
 * 0 on failure. WUGetProcAdress looks up only while the address is null, and WUGetProcAdressEx
 * loads and then looks up. Failures throw std::runtime_error, whose text WUCreateException builds
 * from errno and any pending dynamic-linker text.
 */
#include "WinUtils.h"
#include "LoaderMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

namespace kelvara::demo {

namespace {

// A library that has only the two create exports, and a file that does not exist.
const char16_t *const kPartialLibrary = u"" PARTIAL_LIB_PATH;
const char16_t *const kMissingLibrary = u"/nonexistent/libKelvaraMissing.so";
const std::string kMissingLibraryMessage
    = linkerFailurePattern(notFoundPattern("/nonexistent/libKelvaraMissing.so"), "/nonexistent/libKelvaraMissing.so");

// Returns the runtime_error's message. If the call does not throw, it returns empty text and fails
// the test.
std::string messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

TEST(WULoadLibrary, MissingLibraryLeavesHandleZeroAndEveryCallTriesAgain)
{
    WUHandle handle = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Both attempts must throw, which shows that no failure is cached.
        EXPECT_THAT(
            messageOf([&] { WULoadLibrary(kMissingLibrary, handle); }), testing::MatchesRegex(kMissingLibraryMessage));
        EXPECT_EQ(handle, 0u);
    }
}

TEST(WULoadLibrary, LoadsOnceAndThenTrustsTheHandle)
{
    WUHandle handle = 0;
    WULoadLibrary(kPartialLibrary, handle);
    ASSERT_NE(handle, 0u);
    const WUHandle loaded = handle;
    // Another name, even one that cannot be loaded, is not looked at while the handle is set.
    WULoadLibrary(kMissingLibrary, handle);
    EXPECT_EQ(handle, loaded);
}

TEST(WUGetProcAdress, MissingExportNamesItAndKeepsTheLibraryLoaded)
{
    WUHandle handle = 0;
    WULoadLibrary(kPartialLibrary, handle);
    void *proc = nullptr;
    const std::string message = messageOf([&] { WUGetProcAdress(u"getPat", handle, proc); });
    EXPECT_THAT(message,
        testing::MatchesRegex(
            linkerFailurePattern(literalPattern(PARTIAL_LIB_PATH) + ": undefined symbol: getPat", "getPat")));
    EXPECT_EQ(proc, nullptr);

    // RTLD_NOLOAD only finds a library that is already loaded, so a non-null result shows the
    // failed lookup kept it loaded.
    EXPECT_NE(dlopen(PARTIAL_LIB_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";
    WUGetProcAdress(u"createCallbackHandle", handle, proc);
    // The handle is the dlopen handle held as a WUHandle, so dlsym on it must give the same
    // address.
    EXPECT_EQ(proc, dlsym(reinterpret_cast<void *>(handle), "createCallbackHandle"));
}

TEST(WUGetProcAdress, AddressAlreadySetIsNotLookedUp)
{
    int marker = 0;
    void *proc = &marker;
    // A lookup on handle 0 could not succeed, so the unchanged marker shows that no lookup was
    // tried.
    WUGetProcAdress(u"noSuchExport", 0, proc);
    EXPECT_EQ(proc, &marker);
}

TEST(WUGetProcAdressEx, LoadsThenLooksUp)
{
    WUHandle handle = 0;
    void *proc = nullptr;
    WUGetProcAdressEx(u"createCommunicationHandle", proc, kPartialLibrary, handle);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(proc, dlsym(reinterpret_cast<void *>(handle), "createCommunicationHandle"));
}

TEST(WUGetProcAdressEx, AddressAlreadySetTouchesNoLibrary)
{
    int marker = 0;
    void *proc = &marker;
    WUHandle handle = 0;
    // Loading the missing path would throw, so the absence of an exception and the handle still at
    // 0 show nothing was loaded.
    WUGetProcAdressEx(u"createCommunicationHandle", proc, kMissingLibrary, handle);
    EXPECT_EQ(proc, &marker);
    EXPECT_EQ(handle, 0u);
}

TEST(WUGetProcAdressEx, FailedLoadLooksNothingUp)
{
    void *proc = nullptr;
    WUHandle handle = 0;
    EXPECT_THAT(messageOf([&] { WUGetProcAdressEx(u"getPat", proc, kMissingLibrary, handle); }),
        testing::MatchesRegex(kMissingLibraryMessage));
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(handle, 0u);
}

// name labels the generated test, and error is written to errno. linkerFailurePending makes a
// failing dlopen leave text for dlerror before the message is built.
struct ExceptionCase {
    const char *name;
    int error;
    bool linkerFailurePending;
    const char *expected;
};

class WUCreateExceptionTest : public testing::TestWithParam<ExceptionCase>
{
};

TEST_P(WUCreateExceptionTest, ComposesTheMessage)
{
    const ExceptionCase &c = GetParam();
    // Clears linker text left by earlier tests, so only this case's pending failure counts.
    dlerror();
    if (c.linkerFailurePending) {
        // Run before errno is set, because dlopen may change errno.
        EXPECT_EQ(dlopen("/nonexistent/libPending.so", RTLD_NOW), nullptr);
    }
    errno = c.error;
    EXPECT_EQ(messageOf([] { WUCreateException(u"KelvaraLib.dll"); }), c.expected);
}

// With errno 0 and no linker text, the message is generic. Otherwise the code line shows errno,
// followed by the pending linker text or, without one, errno's own text. For example, ENOENT alone
// gives "Code: 2." and then "No such file or directory".
INSTANTIATE_TEST_SUITE_P(Messages, WUCreateExceptionTest,
    testing::Values(ExceptionCase{ "NoCode", 0, false, "A call to an OS function failed. KelvaraLib.dll" },
        ExceptionCase{ "NoCodeLinkerText", 0, true,
            "System Error.  Code: 0.\r\n/nonexistent/libPending.so: cannot open shared object file: No such file "
            "or directory. KelvaraLib.dll" },
        ExceptionCase{
            "CodeWithItsText", ENOENT, false, "System Error.  Code: 2.\r\nNo such file or directory. KelvaraLib.dll" },
        ExceptionCase{ "CodeWithLinkerText", EACCES, true,
            "System Error.  Code: 13.\r\n/nonexistent/libPending.so: cannot open shared object file: No such file "
            "or directory. KelvaraLib.dll" }),
    [](const testing::TestParamInfo<ExceptionCase> &info) { return info.param.name; });

TEST(WUCreateException, NameIsWrittenInUtf8)
{
    // With errno 0 the generic message is used, and the UTF-16 name arrives in UTF-8.
    errno = 0;
    EXPECT_EQ(messageOf([] { WUCreateException(u"Příjem.dll"); }), "A call to an OS function failed. Příjem.dll");
}

} // namespace

} // namespace kelvara::demo
