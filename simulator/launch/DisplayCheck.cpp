#include "launch/DisplayCheck.h"

#include <QStringList>

#include <cstdlib>

namespace kelvara::sim {

namespace {

// Whether the platform `name` (as QT_QPA_PLATFORM names it, without its options) finds its display.
bool platformHasDisplay(const QString &name, bool x11, bool wayland)
{
    if (name == QLatin1String("xcb")) {
        return x11;
    }
    if (name.startsWith(QLatin1String("wayland"))) {
        return wayland;
    }
    return true;
}

} // namespace

std::optional<QString> missingDisplay(const EnvironmentReader &variable)
{
#if defined(__linux__)
    const bool x11 = variable("DISPLAY").has_value();
    const bool wayland = variable("WAYLAND_DISPLAY").has_value();
    const std::optional<std::string> platforms = variable("QT_QPA_PLATFORM");
    if (!platforms) {
        if (x11 || wayland) {
            return std::nullopt;
        }
    } else {
        // A list such as "wayland;xcb" is tried in order: one that finds its display is enough.
        for (const QString &platform : QString::fromStdString(*platforms).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (platformHasDisplay(platform.section(QLatin1Char(':'), 0, 0).trimmed(), x11, wayland)) {
                return std::nullopt;
            }
        }
    }
    return QStringLiteral("KelvaraSimulator: no display to open the window on (DISPLAY is not set); "
                          "run with --headless for no window, or set DISPLAY to an X server");
#else
    (void)variable;
    return std::nullopt;
#endif
}

std::optional<QString> missingDisplay()
{
    return missingDisplay([](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            return std::nullopt;
        }
        return std::string(value);
    });
}

} // namespace kelvara::sim
