#pragma once

#include <QtGlobal>

namespace kelvara::sim {

// While it lives (around the making of the application object), a platform that cannot open its
// display no longer aborts the program with Qt's messages and a core dump: the program prints one
// line that says what happened and what to do, and ends with kExitNoDisplay. Qt's other messages of
// that time are held back and passed on when the guard ends.
//
// Catches what the environment alone cannot tell, such as a DISPLAY whose X server does not answer.
// Thread contract: made and destroyed on the main thread, with no other thread logging meanwhile.
class PlatformStartGuard
{
public:
    PlatformStartGuard();
    ~PlatformStartGuard();

    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

} // namespace kelvara::sim
