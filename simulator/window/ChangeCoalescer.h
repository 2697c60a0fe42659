#pragma once

#include "device/SimulatedDevice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>

class QWidget;

namespace kelvara::sim {

// Brings some kinds of a device's changes to a view on the main thread, coalesced: any number of
// changes, from any thread, lead to one call of `refresh` at most every `intervalMs`, and to none
// while the view is hidden (it is refreshed when it shows again). A change costs its thread one
// atomic load when a refresh is pending already, so that changes that come at every request stay
// cheap.
//
// Thread contract: made, used and destroyed on the main thread, which is the device's own thread.
class ChangeCoalescer : public QObject
{
public:
    static constexpr int kIntervalMs = 150;

    ChangeCoalescer(SimulatedDevice &device, std::initializer_list<SimulatedDevice::Change> kinds, QWidget &view,
        std::function<void()> refresh, int intervalMs = kIntervalMs);
    ~ChangeCoalescer() override;

    ChangeCoalescer(const ChangeCoalescer &) = delete;
    ChangeCoalescer &operator=(const ChangeCoalescer &) = delete;

    // How many times `refresh` ran.
    std::uint64_t refreshCount() const { return m_refreshCount; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr std::size_t kKinds = 16;

    void changeArrived();
    void runRefresh();

    SimulatedDevice &m_device;
    QWidget &m_view;
    const std::function<void()> m_refresh;
    const int m_intervalMs;
    std::array<bool, kKinds> m_kinds{};
    std::atomic<bool> m_pending = false;
    bool m_stale = false; // a change came while the view was hidden
    QTimer m_timer;
    QElapsedTimer m_sinceRefresh;
    std::uint64_t m_refreshCount = 0;
    int m_listener = 0;
};

} // namespace kelvara::sim
