/*
 * A tool window listing the device's registered clients: address, port, queues, registration time,
 * request count, last notification, finding count and an error mark. Its ChangeCoalescer calls
 * refresh on client, request, delivery and findings changes. Refresh rebuilds every row from the
 * device's clients and conformance data, and it keeps the selection through the client serial
 * stored in the address cell. The remove button is enabled only while a row with a serial is
 * selected, and it removes that client by serial.
 */
#include "window/ClientsPanel.h"

#include "common/widgets/WindowFont.h"
#include "window/PanelParts.h"
#include "window/ReadOnlyCell.h"

#include "common/JournalTime.h"

#include <QBrush>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace kelvara::sim {

namespace {

std::int64_t msSinceEpoch(std::chrono::system_clock::time_point at)
{
    // localTimeText takes milliseconds since the epoch.
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

QString verdictText(ListenerVerdict verdict)
{
    switch (verdict) {
    case ListenerVerdict::Delivered:
        return QStringLiteral("delivered");
    case ListenerVerdict::Refused:
        return QStringLiteral("refused");
    case ListenerVerdict::NoAccept:
        return QStringLiteral("no accept (time-out)");
    case ListenerVerdict::NotReading:
        return QStringLiteral("not reading (time-out)");
    case ListenerVerdict::OtherFailure:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the listed verdicts; the cell then shows nothing.
    return {};
}

QString queuesText(const std::vector<std::int32_t> &queues)
{
    QStringList ids;
    for (const std::int32_t queue : queues) {
        ids << QString::number(queue);
    }
    // Queues 0 and 3 give "0, 3"; no queues give an empty string.
    return ids.join(QStringLiteral(", "));
}

} // namespace

const QString ClientsPanel::kErrorMark = QStringLiteral("ERROR");

ClientsPanel::ClientsPanel(SimulatedDevice &device, QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , m_device(device)
    , m_table(rowTable(this, "clientsTable",
          { QStringLiteral("Address"), QStringLiteral("Port"), QStringLiteral("Queues"), QStringLiteral("Registered"),
              QStringLiteral("Requests"), QStringLiteral("Last notification"), QStringLiteral("Findings"),
              QStringLiteral("Error") }))
    , m_remove(namedButton(this, "removeClientButton", QStringLiteral("Remove client")))
    , m_summary(new QLabel(this))
    , m_changes(device,
          { SimulatedDevice::Change::Clients, SimulatedDevice::Change::Requests, SimulatedDevice::Change::Delivery,
              SimulatedDevice::Change::Findings },
          *this, [this] { refresh(); })
{
    setWindowTitle(QStringLiteral("Clients"));
    setFont(WindowFont::font());
    setObjectName(QStringLiteral("ClientsPanel"));
    // Stays disabled until showSelection finds a selected client.
    m_remove->setEnabled(false);
    m_summary->setObjectName(QStringLiteral("clientsSummary"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table);
    layout->addWidget(m_remove, 0, Qt::AlignLeft);
    setTabOrder(m_table, m_remove);
    resize(860, 300);

    connect(m_remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { showSelection(); });
    // Fills the table at once instead of waiting for the first change.
    refresh();
}

std::optional<std::uint64_t> ClientsPanel::selectedSerial() const
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    // Any selected cell gives its row; the serial is read from that row's address cell, where
    // refresh stores it.
    const QTableWidgetItem *first = m_table->item(selected.front()->row(), Address);
    return first == nullptr ? std::nullopt : std::optional(first->data(Qt::UserRole).toULongLong());
}

void ClientsPanel::showSelection()
{
    m_remove->setEnabled(selectedSerial().has_value());
}

void ClientsPanel::refresh()
{
    // Read before the rows are rebuilt, since replacing the items loses the selection.
    const std::optional<std::uint64_t> selected = selectedSerial();
    const std::vector<TRegisteredClient> clients = m_device.clients();
    std::map<std::string, int> findings;
    for (const ConformanceMonitor::FindingView &finding : m_device.conformance().findings()) {
        // Findings are counted per address, so clients sharing an address show the same count.
        ++findings[finding.address];
    }
    const std::vector<std::string> errorList = m_device.conformance().addressesWithError();
    const std::set<std::string> errors(errorList.begin(), errorList.end());

    // Rows beyond the new count are dropped; every cell of each remaining row is replaced below.
    m_table->setRowCount(static_cast<int>(clients.size()));
    int selectedRow = -1;
    for (int row = 0; row < static_cast<int>(clients.size()); ++row) {
        const TRegisteredClient &client = clients[static_cast<std::size_t>(row)];
        auto *address = readOnlyCell(QString::fromStdString(client.ip));
        // The serial, not the row or the address, names the client, so the selection follows the
        // client when rows move, and clients sharing an address stay apart.
        address->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(client.serial));
        m_table->setItem(row, Address, address);
        m_table->setItem(row, Port, readOnlyCell(QString::number(client.port)));
        m_table->setItem(row, Queues, readOnlyCell(queuesText(client.queues)));
        m_table->setItem(
            row, Registered, readOnlyCell(QString::fromStdString(localTimeText(msSinceEpoch(client.registeredAt)))));
        m_table->setItem(row, Requests, readOnlyCell(QString::number(client.requests)));
        QString last = QStringLiteral("none yet");
        if (client.lastDelivery) {
            last = verdictText(client.lastDelivery->verdict) + QStringLiteral(" at ")
                + QString::fromStdString(localTimeText(msSinceEpoch(client.lastDelivery->at)));
        }
        auto *lastItem = readOnlyCell(last);
        // A tooltip is added only when the delivery carries a detail text.
        if (client.lastDelivery && !client.lastDelivery->detail.empty()) {
            lastItem->setToolTip(QString::fromStdString(client.lastDelivery->detail));
        }
        m_table->setItem(row, LastNotification, lastItem);
        const auto found = findings.find(client.ip);
        // Addresses without findings show 0.
        m_table->setItem(row, Findings, readOnlyCell(QString::number(found == findings.end() ? 0 : found->second)));
        const bool error = errors.contains(client.ip);
        auto *mark = readOnlyCell(error ? kErrorMark : QString());
        if (error) {
            mark->setForeground(QBrush(Qt::white));
            mark->setBackground(QBrush(Qt::red));
            mark->setToolTip(QStringLiteral("The conformance report holds an error for this client"));
        }
        m_table->setItem(row, Error, mark);
        // An empty selection never equals a serial, so no row is chosen then.
        if (selected == client.serial) {
            selectedRow = row;
        }
    }
    // `selectedRow` stays -1 when the selected client is no longer listed.
    selectRowOrNone(*m_table, selectedRow);
    m_table->resizeColumnsToContents();
    // With three clients, one of whose addresses holds an error, this reads "3 registered, 1 with
    // an error".
    m_summary->setText(QStringLiteral("%1 registered, %2 with an error")
                           .arg(clients.size())
                           .arg(std::count_if(clients.begin(), clients.end(),
                               [&](const TRegisteredClient &client) { return errors.contains(client.ip); })));
    // Syncs the remove button with the selection just restored.
    showSelection();
}

void ClientsPanel::removeSelected()
{
    if (const std::optional<std::uint64_t> serial = selectedSerial()) {
        m_device.removeClient(*serial);
        // Refreshes at once rather than waiting for the coalescer's interval.
        refresh();
    }
}

} // namespace kelvara::sim
