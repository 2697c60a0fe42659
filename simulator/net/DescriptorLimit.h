#pragma once

#include <cstddef>
#include <optional>

namespace kelvara::sim {

// The process's budget of file descriptors (sockets, pipes, files). Every connection that the TCP
// server accepts costs one; when none is left, the window toolkit cannot make the pipe of a new
// thread and ends the process. So the server never takes the descriptors below, which the program
// keeps for itself.

// The window toolkit: the display connection, the wake-up pipes of its threads, fonts and
// configuration files it opens while it runs.
inline constexpr std::size_t kToolkitDescriptors = 64;
// The discovery socket and the event loops of the two servers' listener threads.
inline constexpr std::size_t kServerDescriptors = 16;
// Notifications in flight at once, process-wide, with their event loops (NotificationSender).
inline constexpr std::size_t kNotificationDescriptors = 72;
// A control API and its connections (128 at most), log files, the standard streams.
inline constexpr std::size_t kOtherDescriptors = 176;

inline constexpr std::size_t kReservedDescriptors
    = kToolkitDescriptors + kServerDescriptors + kNotificationDescriptors + kOtherDescriptors;

// Raises the soft limit on open descriptors to the hard limit, which a process may do by itself:
// the usual soft limit (often 1024) is far below what the system allows. Call it first thing in
// main, before any thread starts. Does nothing where the system has no such limit (Windows, whose
// sockets are not bounded this way) or when the system refuses.
void raiseDescriptorLimit();

// The current soft limit on open descriptors; nothing where the system has none (Windows).
std::optional<std::size_t> descriptorLimit();

} // namespace kelvara::sim
