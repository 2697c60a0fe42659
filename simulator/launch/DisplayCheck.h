#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kelvara::sim {

// The environment variable `name`, or nothing when it is unset or empty.
using EnvironmentReader = std::function<std::optional<std::string>(const char *name)>;

// Why the window cannot open here, as one line that says what to do, or nothing when it can. On
// Linux a window needs the display that the platform named by QT_QPA_PLATFORM uses (by default the X
// server in DISPLAY, or Wayland's WAYLAND_DISPLAY): without it Qt would abort the program. Platforms
// that need no display (offscreen, vnc, eglfs, ...) and other systems always can.
std::optional<QString> missingDisplay(const EnvironmentReader &variable);
// The same, read from the process's environment.
std::optional<QString> missingDisplay();

} // namespace kelvara::sim
