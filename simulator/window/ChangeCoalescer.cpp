#include "window/ChangeCoalescer.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace kelvara::sim {

ChangeCoalescer::ChangeCoalescer(SimulatedDevice &device, std::initializer_list<SimulatedDevice::Change> kinds,
    QWidget &view, std::function<void()> refresh, int intervalMs)
    : m_device(device)
    , m_view(view)
    , m_refresh(std::move(refresh))
    , m_intervalMs(intervalMs)
{
    for (const SimulatedDevice::Change kind : kinds) {
        m_kinds.at(static_cast<std::size_t>(kind)) = true;
    }
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early, which would make the interval a little shorter.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { runRefresh(); });
    m_view.installEventFilter(this);
    // The first change of a burst posts one call; the others find it pending and cost a load.
    m_listener = m_device.addListener([this](SimulatedDevice::Change change) {
        const auto index = static_cast<std::size_t>(change);
        if (index >= kKinds || !m_kinds[index] || m_pending.load(std::memory_order_relaxed)
            || m_pending.exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(
            this, [this] { changeArrived(); }, Qt::QueuedConnection);
    });
}

ChangeCoalescer::~ChangeCoalescer()
{
    // Returns once no listener call runs; calls posted before are dropped with this object.
    m_device.removeListener(m_listener);
    m_view.removeEventFilter(this);
}

void ChangeCoalescer::changeArrived()
{
    if (m_timer.isActive()) {
        return;
    }
    // Right away after a quiet time; otherwise when the interval since the last refresh is over.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : m_intervalMs;
    m_timer.start(static_cast<int>(std::max<qint64>(0, m_intervalMs - since)));
}

void ChangeCoalescer::runRefresh()
{
    // Cleared first: a change during the refresh posts again and is shown by the next one.
    m_pending = false;
    if (!m_view.isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    m_sinceRefresh.start();
    ++m_refreshCount;
    m_refresh();
}

bool ChangeCoalescer::eventFilter(QObject *watched, QEvent *event)
{
    // Changes that came while hidden, or are on their way, are shown with the view.
    if (watched == &m_view && event->type() == QEvent::Show && (m_stale || m_pending.load())) {
        m_stale = false;
        m_pending = false;
        m_sinceRefresh.start();
        ++m_refreshCount;
        m_refresh();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kelvara::sim
