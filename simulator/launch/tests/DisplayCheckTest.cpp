/*
 * Feeds missingDisplay one environment per case and compares whether it returns a reason with
 * whether a window can open. The cases show which variable each platform needs: xcb needs DISPLAY,
 * wayland and wayland-egl need WAYLAND_DISPLAY, and offscreen and vnc need neither. With no
 * platform named, either variable is enough. Text after a colon is not part of the platform name,
 * and the list "wayland;xcb" passes on DISPLAY alone.
 */
#include "launch/DisplayCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

struct Case {
    std::map<std::string, std::string> environment;
    bool canOpen;
};

TEST(DisplayCheck, WindowNeedsTheDisplayOfItsPlatform)
{
    const std::vector<Case> cases = {
        { {}, false },
        { { { "DISPLAY", ":0" } }, true },
        { { { "WAYLAND_DISPLAY", "wayland-0" } }, true },
        { { { "DISPLAY", "" } }, false },
        { { { "QT_QPA_PLATFORM", "offscreen" } }, true },
        { { { "QT_QPA_PLATFORM", "xcb" } }, false },
        { { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", ":1" } }, true },
        { { { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", "wayland-0" } }, false },
        { { { "QT_QPA_PLATFORM", "wayland" }, { "DISPLAY", ":1" } }, false },
        { { { "QT_QPA_PLATFORM", "wayland-egl" }, { "WAYLAND_DISPLAY", "wayland-0" } }, true },
        { { { "QT_QPA_PLATFORM", "wayland;xcb" }, { "DISPLAY", ":1" } }, true },
        { { { "QT_QPA_PLATFORM", "xcb:nograb" }, { "DISPLAY", ":1" } }, true },
        { { { "QT_QPA_PLATFORM", "vnc:size=800x600" } }, true },
    };
    for (const Case &item : cases) {
        std::string described;
        for (const auto &[name, value] : item.environment) {
            described += name + "=" + value + " ";
        }
        SCOPED_TRACE(described);
        const auto reason = missingDisplay([&](const char *name) -> std::optional<std::string> {
            const auto found = item.environment.find(name);
            // An empty value is returned as no value, so DISPLAY set to "" counts as unset,
            // matching its case.
            if (found == item.environment.end() || found->second.empty()) {
                return std::nullopt;
            }
            return found->second;
        });
        EXPECT_EQ(!reason.has_value(), item.canOpen);
        // A reason must fit on one line and point to --headless, the way out of needing a display.
        if (reason) {
            EXPECT_FALSE(reason->contains('\n'));
            EXPECT_TRUE(reason->contains("--headless"));
        }
    }
}

} // namespace

} // namespace kelvara::sim
