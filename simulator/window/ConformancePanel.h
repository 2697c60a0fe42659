#pragma once

#include "device/SimulatedDevice.h"
#include "window/ChangeCoalescer.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextBrowser;

namespace kelvara::sim {

// A tool window over the device's conformance report: each finding per client and rule with its
// severity, count, first and last time and an example, and for the selected one what the rule
// checks, why it matters and how to fix the client. Saves the report as --report writes it.
// Follows the report as it grows.
//
// Thread contract: main thread only, the device's own thread.
class ConformancePanel : public QWidget
{
public:
    using ErrorClientsListener = std::function<void(const std::vector<std::string> &addresses)>;

    // The table's columns.
    enum Column { Client, Rule, Severity, Count, First, Last, Example, ColumnCount };

    explicit ConformancePanel(SimulatedDevice &device, QWidget *parent = nullptr);

    ConformancePanel(const ConformancePanel &) = delete;
    ConformancePanel &operator=(const ConformancePanel &) = delete;

    void refresh();
    // Writes the report to the file named in the path field; false (and the reason shown) when it
    // cannot.
    bool saveReport();
    // What the last save said.
    QString message() const;

    // The client addresses with an error in the report as the panel last showed it: what a status
    // line marks.
    const std::vector<std::string> &clientsWithError() const { return m_errorClients; }
    // Called on the main thread whenever clientsWithError() changes.
    void setErrorClientsListener(ErrorClientsListener listener) { m_errorClientsListener = std::move(listener); }

private:
    void showExplanation();

    SimulatedDevice &m_device;
    QLabel *m_totals = nullptr;
    QTableWidget *m_table = nullptr;
    QTextBrowser *m_explanation = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_message = nullptr;
    std::vector<std::string> m_errorClients;
    ErrorClientsListener m_errorClientsListener;
    ChangeCoalescer m_changes;
};

} // namespace kelvara::sim
