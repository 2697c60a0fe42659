#pragma once

#include <functional>

// Runs `work` on the application's main thread and returns once it has run. Called on the main
// thread, the work runs at once; from any other thread, the caller waits until the main thread,
// processing its events, has run it. Exceptions of `work` are the work's own business: they
// must not leave it, because on the main thread they would cross the event loop.
void runOnMainThread(const std::function<void()> &work);
