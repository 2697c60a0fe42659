#pragma once

#include <functional>

class QObject;

namespace kelvara::demo {

// Hands work from the library's threads to the main thread, for a receiver (a window) that may go
// away meanwhile.
//
// A receiver is added when it is made and removed, on the main thread, before it is destroyed.
void addReceiver(QObject *receiver);
void removeReceiver(QObject *receiver);

// Runs `work` on the main thread for `receiver` and returns once it has run. Called on the main
// thread, the work runs at once; from any other thread, the caller waits until the main thread,
// processing its events, has run it. `receiver` may be a pointer to a receiver that is gone: then
// nothing runs and the call returns at once; and a receiver that goes while the work waits takes
// the work with it and releases the caller, so that a callback that comes while its window closes
// never reaches the freed window. Exceptions of `work` are the work's own business: they must not
// leave it, because on the main thread they would cross the event loop.
void runOnMainThread(QObject *receiver, const std::function<void()> &work);

} // namespace kelvara::demo
