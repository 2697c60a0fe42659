/*
 * Builds a table of the device's conformance findings, one row per client and rule, with severity
 * totals above it and the selected rule's explanation below. refresh rebuilds the rows from the
 * monitor whenever the coalescer reports a change. It keeps the selection by client and rule, and
 * tells a listener when the set of clients with an error changes. saveReport writes the monitor's
 * whole report to the named file.
 */
#include "window/ConformancePanel.h"

#include "common/widgets/WindowFont.h"
#include "window/PanelParts.h"
#include "window/ReadOnlyCell.h"

#include "common/JournalTime.h"
#include "common/JsonWriter.h"
#include "conformance/ConformanceRules.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace kelvara::sim {

namespace {

// Counts whole milliseconds since the clock's epoch and passes that count to localTimeText, so any
// finer part of the time is truncated.
QString timeText(ConformanceMonitor::Clock::time_point at)
{
    return QString::fromStdString(
        localTimeText(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()));
}

// Sets the text colour of a severity cell: dark red for errors, amber for warnings and blue for
// hints. Any other value gives a default-constructed colour.
QColor severityColour(ConformanceMonitor::Severity severity)
{
    switch (severity) {
    case ConformanceMonitor::Severity::Error:
        return QColor(0xb0, 0x00, 0x00);
    case ConformanceMonitor::Severity::Warning:
        return QColor(0x9a, 0x60, 0x00);
    case ConformanceMonitor::Severity::Hint:
        return QColor(0x00, 0x50, 0x90);
    }
    return {};
}

// Rule texts go through plainText and are then HTML-escaped, so characters such as < and & show as
// written inside the setHtml calls of showExplanation.
QString escaped(std::string_view markdown)
{
    return QString::fromStdString(plainText(markdown)).toHtmlEscaped();
}

} // namespace

// The coalescer gets the device, the Findings change and a callback to refresh, so the table
// follows the report without polling. refresh also runs once at the end to fill the table.
ConformancePanel::ConformancePanel(SimulatedDevice &device, QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , m_device(device)
    , m_changes(device, { SimulatedDevice::Change::Findings }, *this, [this] { refresh(); })
{
    setWindowTitle(QStringLiteral("Conformance"));
    setFont(WindowFont::font());
    setObjectName(QStringLiteral("ConformancePanel"));

    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("conformanceTotals"));
    m_table = rowTable(this, "findingsTable",
        { QStringLiteral("Client"), QStringLiteral("Rule"), QStringLiteral("Severity"), QStringLiteral("Count"),
            QStringLiteral("First"), QStringLiteral("Last"), QStringLiteral("Example") });
    m_explanation = new QTextBrowser(this);
    m_explanation->setObjectName(QStringLiteral("explanationView"));
    m_explanation->setOpenLinks(false);
    m_explanation->setPlaceholderText(QStringLiteral("Select a finding to see what it means and how to fix it."));

    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("reportPath"));
    m_path->setPlaceholderText(QStringLiteral("path of the report (as --report writes it)"));
    m_save = namedButton(this, "saveReportButton", QStringLiteral("Save report"));
    m_message = messageLabel(this, "conformanceMessage");

    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_path, 1);
    saveRow->addWidget(m_save);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_totals);
    layout->addWidget(m_table, 2);
    layout->addWidget(m_explanation, 1);
    layout->addLayout(saveRow);
    layout->addWidget(m_message);
    setTabOrder(m_table, m_explanation);
    setTabOrder(m_explanation, m_path);
    setTabOrder(m_path, m_save);
    resize(900, 520);

    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { showExplanation(); });
    connect(m_save, &QPushButton::clicked, this, [this] { saveReport(); });
    connect(m_path, &QLineEdit::returnPressed, this, [this] { saveReport(); });
    refresh();
}

QString ConformancePanel::message() const
{
    return m_message->text();
}

void ConformancePanel::refresh()
{
    // The selection is kept by client and rule, which name a finding for as long as it lasts.
    QString selectedClient;
    QString selectedRule;
    // Only the first selected item's row is read. The client and rule are copied as text now
    // because setItem below replaces the old items.
    if (const QList<QTableWidgetItem *> selected = m_table->selectedItems(); !selected.isEmpty()) {
        selectedClient = m_table->item(selected.front()->row(), Client)->text();
        selectedRule = m_table->item(selected.front()->row(), Rule)->text();
    }
    const std::vector<ConformanceMonitor::FindingView> findings = m_device.conformance().findings();
    std::size_t totals[3] = {};
    m_table->setRowCount(static_cast<int>(findings.size()));
    int selectedRow = -1;
    for (int row = 0; row < static_cast<int>(findings.size()); ++row) {
        const ConformanceMonitor::FindingView &finding = findings[static_cast<std::size_t>(row)];
        // The severity's enum value indexes totals. The totals line reads index 0 as errors, 1 as
        // warnings and 2 as hints, so this count depends on that order of the enum.
        ++totals[static_cast<int>(finding.severity)];
        const QString client = QString::fromStdString(finding.address);
        const QString rule = QString::fromStdString(finding.rule);
        m_table->setItem(row, Client, readOnlyCell(client));
        m_table->setItem(row, Rule, readOnlyCell(rule));
        auto *severity = readOnlyCell(QString::fromLatin1(ConformanceMonitor::severityName(finding.severity)));
        severity->setForeground(QBrush(severityColour(finding.severity)));
        m_table->setItem(row, Severity, severity);
        m_table->setItem(row, Count, readOnlyCell(QString::number(finding.count)));
        m_table->setItem(row, First, readOnlyCell(timeText(finding.first)));
        m_table->setItem(row, Last, readOnlyCell(timeText(finding.last)));
        auto *example = readOnlyCell(QString::fromStdString(finding.example));
        // The tooltip repeats the whole example for when the column is too narrow to show it.
        example->setToolTip(example->text());
        m_table->setItem(row, Example, example);
        // A row matches the old selection only when both client and rule match. If no row does,
        // selectedRow stays -1.
        if (client == selectedClient && rule == selectedRule) {
            selectedRow = row;
        }
    }
    {
        // Signals are blocked while the selection is restored, so itemSelectionChanged does not
        // run showExplanation here. showExplanation is called once, explicitly, after the totals
        // are set.
        const QSignalBlocker quiet(m_table);
        selectRowOrNone(*m_table, selectedRow);
    }
    m_table->resizeColumnsToContents();
    m_totals->setText(
        QStringLiteral("Errors: %1, warnings: %2, hints: %3").arg(totals[0]).arg(totals[1]).arg(totals[2]));
    showExplanation();

    // The listener is called only when the list differs from the stored one. During the
    // constructor's first refresh no listener is set yet, so the first list is stored without a
    // call.
    std::vector<std::string> errorClients = m_device.conformance().addressesWithError();
    if (errorClients != m_errorClients) {
        m_errorClients = std::move(errorClients);
        if (m_errorClientsListener) {
            m_errorClientsListener(m_errorClients);
        }
    }
}

void ConformancePanel::showExplanation()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (selected.isEmpty()) {
        m_explanation->clear();
        return;
    }
    // The explanation shows the severity from the rule table, not the finding's, and names the
    // client from the same row.
    const int row = selected.front()->row();
    const std::string id = m_table->item(row, Rule)->text().toStdString();
    const ConformanceRule *rule = findConformanceRule(id);
    // A rule id that findConformanceRule does not know gets a one-line notice instead of an
    // explanation.
    if (rule == nullptr) {
        m_explanation->setHtml(QStringLiteral("<b>%1</b>: no explanation").arg(QString::fromStdString(id)));
        return;
    }
    m_explanation->setHtml(QStringLiteral("<p><b>%1</b> (%2), from %3</p>"
                                          "<p><b>What:</b> %4</p><p><b>Why:</b> %5</p><p><b>How to fix:</b> %6</p>")
                               .arg(QString::fromStdString(id).toHtmlEscaped(),
                                   QString::fromLatin1(ConformanceMonitor::severityName(rule->severity)),
                                   m_table->item(row, Client)->text().toHtmlEscaped(), escaped(rule->what),
                                   escaped(rule->why), escaped(rule->fix)));
}

bool ConformancePanel::saveReport()
{
    const std::string path = m_path->text().trimmed().toStdString();
    if (path.empty()) {
        m_message->setText(QStringLiteral("Name the file to save the report to"));
        return false;
    }
    // The report is written as compact text with a trailing newline. Binary mode writes that
    // newline as is, and trunc replaces any earlier file.
    const std::string text = toCompactText(m_device.conformance().report()) + "\n";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A failure to open, to write or to flush ends here, with strerror(errno) giving the system's
    // reason next to the path.
    if (!file || !(file << text) || !file.flush()) {
        m_message->setText(QString::fromStdString(path + ": cannot be written: " + std::strerror(errno)));
        return false;
    }
    m_message->setText(QStringLiteral("Saved the report to %1").arg(QString::fromStdString(path)));
    return true;
}

} // namespace kelvara::sim
