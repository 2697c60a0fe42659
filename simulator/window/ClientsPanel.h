#pragma once

#include "device/SimulatedDevice.h"
#include "window/ChangeCoalescer.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kelvara::sim {

// A tool window over the device's client registry: every registered client with its address, port,
// queues and registration time, its requests, how its last notification went, its findings and a
// mark when the conformance report holds an error for it. The operator removes the selected client
// from the registry by hand. Follows the device's changes as they come, whoever made them.
//
// Thread contract: main thread only, the device's own thread.
class ClientsPanel : public QWidget
{
public:
    // The table's columns.
    enum Column { Address, Port, Queues, Registered, Requests, LastNotification, Findings, Error, ColumnCount };

    explicit ClientsPanel(SimulatedDevice &device, QWidget *parent = nullptr);

    ClientsPanel(const ClientsPanel &) = delete;
    ClientsPanel &operator=(const ClientsPanel &) = delete;

    // Shows the registry as it is now.
    void refresh();
    // Removes the client of the selected row from the registry.
    void removeSelected();

    // What the Error column shows for a client with an error.
    static const QString kErrorMark;

private:
    std::optional<std::uint64_t> selectedSerial() const;
    void showSelection();

    SimulatedDevice &m_device;
    QTableWidget *m_table = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_summary = nullptr;
    ChangeCoalescer m_changes;
};

} // namespace kelvara::sim
