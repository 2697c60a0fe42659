#pragma once

#include <functional>
#include <string>

namespace kelvara::testing {

// Runs `work` on a thread of its own that has joined the network namespace at `path` (such as
// /proc/PID/ns/net), so that the sockets it opens belong there, and waits for it; the rest of the
// process stays where it is. Rethrows what `work` threw; std::runtime_error when the namespace
// cannot be joined.
void runInNetworkNamespace(const std::string &path, const std::function<void()> &work);

} // namespace kelvara::testing
