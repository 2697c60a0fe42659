/*
 * Shows the device's fault plan as a table of rules with their injection counts. Rules are added
 * from a preset, the rule form or a JSON rules file, and one rule or all can be removed. Each
 * action calls the plan, reports through say, then calls refresh, which rebuilds the table and
 * keeps the selection by rule id. The coalescer also calls refresh on the device's Faults changes,
 * so changes made elsewhere show too.
 */
#include "window/FaultsPanel.h"

#include "common/widgets/WindowFont.h"
#include "window/ReadOnlyCell.h"

#include "common/JsonWriter.h"
#include "faults/FaultRulesFile.h"
#include "window/FaultPresets.h"
#include "window/FaultRuleForm.h"
#include "window/PanelParts.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kelvara::sim {

namespace {

// The rule's members beyond its id, place and kind, as compact JSON members.
QString parameters(const FaultRule &rule)
{
    // The rule goes back through faultRuleJson, and each remaining member shows as name:value in
    // compact JSON, joined by commas. A delay rule, for example, shows its delayMs member and
    // value.
    const JsonValue json = faultRuleJson(rule);
    QStringList members;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const std::string &name = json.nameAt(i);
        if (name != "id" && name != "where" && name != "what") {
            members << QString::fromStdString(name + ":" + toCompactText(json.at(i)));
        }
    }
    return members.join(QStringLiteral(", "));
}

} // namespace

// The coalescer calls refresh on the device's Faults changes, so rules added through other means
// show up without polling.
FaultsPanel::FaultsPanel(SimulatedDevice &device, QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , m_device(device)
    , m_changes(device, { SimulatedDevice::Change::Faults }, *this, [this] { refresh(); })
{
    setWindowTitle(QStringLiteral("Faults"));
    setFont(WindowFont::font());
    setObjectName(QStringLiteral("FaultsPanel"));

    m_table = rowTable(this, "faultRulesTable",
        { QStringLiteral("Id"), QStringLiteral("Where"), QStringLiteral("What"), QStringLiteral("Parameters"),
            QStringLiteral("Injected") });
    m_remove = namedButton(this, "removeFaultButton", QStringLiteral("Remove rule"));
    m_removeAll = namedButton(this, "removeAllFaultsButton", QStringLiteral("Remove all"));
    // Remove rule is enabled only while a row with a non-empty id is selected.
    connect(
        m_table, &QTableWidget::itemSelectionChanged, this, [this] { m_remove->setEnabled(!selectedId().empty()); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(m_removeAll, &QPushButton::clicked, this, [this] { removeAll(); });
    QGroupBox *presets = createPresetsGroup();
    QGroupBox *newRule = createNewRuleGroup();
    QGroupBox *file = createFileGroup();
    m_message = messageLabel(this, "faultsMessage");
    // The message is selectable, so an error from a rule or a file can be copied.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *removeRow = new QHBoxLayout;
    removeRow->addWidget(m_remove);
    removeRow->addWidget(m_removeAll);
    removeRow->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(removeRow);
    layout->addWidget(presets);
    layout->addWidget(newRule);
    layout->addWidget(file);
    layout->addWidget(m_message);
    resize(640, 760);
    refresh();
}

QGroupBox *FaultsPanel::createPresetsGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Presets"), this);
    m_preset = new QComboBox(group);
    m_preset->setObjectName(QStringLiteral("presetCombo"));
    for (const FaultPreset &preset : faultPresets()) {
        m_preset->addItem(preset.name);
    }
    m_presetSeconds = new QSpinBox(group);
    m_presetSeconds->setObjectName(QStringLiteral("presetSecondsSpin"));
    // Durations run from 1 s to 24 hours and start at 10 s.
    m_presetSeconds->setRange(1, 24 * 60 * 60);
    m_presetSeconds->setValue(10);
    m_presetSeconds->setSuffix(QStringLiteral(" s"));
    // This is set by hand because the combo's items were added before its signal was connected
    // below. The first preset decides the starting state.
    m_presetSeconds->setEnabled(faultPresets().front().takesSeconds);
    m_addPreset = namedButton(group, "addPresetButton", QStringLiteral("Add preset"));
    auto *row = new QHBoxLayout(group);
    row->addWidget(m_preset, 1);
    row->addWidget(m_presetSeconds);
    row->addWidget(m_addPreset);

    connect(m_preset, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the combo is empty, hence the check before at().
        m_presetSeconds->setEnabled(index >= 0 && faultPresets().at(static_cast<std::size_t>(index)).takesSeconds);
    });
    connect(m_addPreset, &QPushButton::clicked, this, [this] { addPreset(); });
    return group;
}

QGroupBox *FaultsPanel::createNewRuleGroup()
{
    auto *group = new QGroupBox(QStringLiteral("New rule"), this);
    m_form = new FaultRuleForm(group);
    m_addRule = namedButton(group, "addRuleButton", QStringLiteral("Add rule"));
    auto *layout = new QVBoxLayout(group);
    layout->addWidget(m_form);
    layout->addWidget(m_addRule, 0, Qt::AlignLeft);

    connect(m_addRule, &QPushButton::clicked, this, [this] { addFromForm(); });
    return group;
}

QGroupBox *FaultsPanel::createFileGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Rules file (as --faults reads it)"), this);
    m_path = new QLineEdit(group);
    m_path->setObjectName(QStringLiteral("rulesFilePath"));
    m_path->setPlaceholderText(QStringLiteral("path of a JSON file"));
    m_browse = namedButton(group, "browseRulesButton", QStringLiteral("Browse..."));
    m_load = namedButton(group, "loadRulesButton", QStringLiteral("Load"));
    m_save = namedButton(group, "saveRulesButton", QStringLiteral("Save"));
    auto *row = new QHBoxLayout(group);
    row->addWidget(m_path, 1);
    row->addWidget(m_browse);
    row->addWidget(m_load);
    row->addWidget(m_save);

    connect(m_browse, &QPushButton::clicked, this, [this] { browse(); });
    connect(m_load, &QPushButton::clicked, this, [this] { loadFile(); });
    connect(m_save, &QPushButton::clicked, this, [this] { saveFile(); });
    return group;
}

QString FaultsPanel::message() const
{
    return m_message->text();
}

void FaultsPanel::say(const QString &text, bool error)
{
    m_message->setText(text);
    // Errors show in dark red, and an empty style sheet restores the normal colour.
    m_message->setStyleSheet(error ? QStringLiteral("color: #b00000") : QString());
}

std::string FaultsPanel::selectedId() const
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (selected.isEmpty()) {
        return {};
    }
    const QTableWidgetItem *id = m_table->item(selected.front()->row(), Id);
    // An empty string means nothing is selected, and a row without an Id cell counts the same.
    return id == nullptr ? std::string() : id->text().toStdString();
}

void FaultsPanel::refresh()
{
    // The selected id is read before the rows are replaced, then the row with the same id is
    // selected again. If that rule is gone, no row is selected.
    const std::string selected = selectedId();
    const std::vector<FaultPlan::RuleCount> rules = m_device.faults().rules();
    m_table->setRowCount(static_cast<int>(rules.size()));
    int selectedRow = -1;
    for (int row = 0; row < static_cast<int>(rules.size()); ++row) {
        const FaultPlan::RuleCount &entry = rules[static_cast<std::size_t>(row)];
        m_table->setItem(row, Id, readOnlyCell(QString::fromStdString(entry.rule.id)));
        m_table->setItem(row, Where, readOnlyCell(QString::fromLatin1(faultPlaceName(entry.rule.where))));
        m_table->setItem(row, What, readOnlyCell(QString::fromLatin1(faultKindName(entry.rule.what))));
        m_table->setItem(row, Parameters, readOnlyCell(parameters(entry.rule)));
        m_table->setItem(row, Injected, readOnlyCell(QString::number(entry.injected)));
        if (entry.rule.id == selected) {
            selectedRow = row;
        }
    }
    // This is not signal-blocked, so the selection change also reaches the Remove button's
    // handler. The button is set again below for when no signal fires.
    selectRowOrNone(*m_table, selectedRow);
    m_table->resizeColumnsToContents();
    m_remove->setEnabled(!selectedId().empty());
    // Remove all is disabled when the plan holds no rules.
    m_removeAll->setEnabled(!rules.empty());
}

void FaultsPanel::addPreset()
{
    const int index = m_preset->currentIndex();
    if (index < 0) {
        return;
    }
    const FaultPreset &preset = faultPresets().at(static_cast<std::size_t>(index));
    try {
        // add takes a list of rules and returns the ones added, and the message names the first by
        // the id the plan reports. A FaultRuleError from the maker or from add is shown in red.
        const std::vector<FaultRule> added = m_device.faults().add({ preset.make(m_presetSeconds->value()) });
        say(QStringLiteral("Added %1: %2").arg(QString::fromStdString(added.front().id), preset.name), false);
    } catch (const FaultRuleError &error) {
        say(QString::fromStdString(error.what()), true);
    }
    refresh();
}

void FaultsPanel::addFromForm()
{
    try {
        // The form's rule call raises FaultRuleError when its fields do not make a rule, so one
        // handler covers both form and plan errors.
        const std::vector<FaultRule> added = m_device.faults().add({ m_form->rule() });
        say(QStringLiteral("Added %1").arg(QString::fromStdString(added.front().id)), false);
    } catch (const FaultRuleError &error) {
        say(QString::fromStdString(error.what()), true);
    }
    refresh();
}

void FaultsPanel::removeSelected()
{
    const std::string id = selectedId();
    // When remove returns false, nothing is said. The table is refreshed either way.
    if (!id.empty() && m_device.faults().remove(id)) {
        say(QStringLiteral("Removed %1").arg(QString::fromStdString(id)), false);
    }
    refresh();
}

void FaultsPanel::removeAll()
{
    // The count is taken before clear, since the plan is empty afterwards.
    const std::size_t count = m_device.faults().rules().size();
    m_device.faults().clear();
    say(QStringLiteral("Removed %1 rules").arg(count), false);
    refresh();
}

void FaultsPanel::loadFile()
{
    const std::string path = m_path->text().trimmed().toStdString();
    if (path.empty()) {
        say(QStringLiteral("Name the file to load"), true);
        return;
    }
    try {
        // The file's rules are added to those already in the plan, not put in their place. A
        // FaultRuleError from reading the file or adding the rules is shown in red.
        const std::vector<FaultRule> added = m_device.faults().add(loadFaultRulesFile(path));
        say(QStringLiteral("Loaded %1 rules from %2").arg(added.size()).arg(QString::fromStdString(path)), false);
    } catch (const FaultRuleError &error) {
        say(QString::fromStdString(error.what()), true);
    }
    refresh();
}

void FaultsPanel::saveFile()
{
    const std::string path = m_path->text().trimmed().toStdString();
    if (path.empty()) {
        say(QStringLiteral("Name the file to save to"), true);
        return;
    }
    // One rule a line, so that the file reads well and compares well.
    std::string text = "[";
    const std::vector<FaultPlan::RuleCount> rules = m_device.faults().rules();
    // Each rule starts a new line indented by two spaces, with a comma before every rule but the
    // first. With no rules the file holds [ and ] on two lines, an empty JSON array.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        text += (i == 0 ? "\n  " : ",\n  ") + toCompactText(faultRuleJson(rules[i].rule));
    }
    text += "\n]\n";
    // Binary mode writes the newlines as they are, and trunc replaces an existing file. A failure
    // to open, write or flush reports strerror(errno) with the path.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file || !(file << text) || !file.flush()) {
        say(QString::fromStdString(path + ": cannot be written: " + std::strerror(errno)), true);
        return;
    }
    say(QStringLiteral("Saved %1 rules to %2").arg(rules.size()).arg(QString::fromStdString(path)), false);
}

void FaultsPanel::browse()
{
    // Not modal: the device and the other panels keep going while the operator chooses.
    auto *dialog = new QFileDialog(
        this, QStringLiteral("Rules file"), m_path->text(), QStringLiteral("JSON files (*.json);;All files (*)"));
    dialog->setObjectName(QStringLiteral("rulesFileDialog"));
    // The dialog deletes itself on close, so nothing here keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // AnyFile lets the operator name a file that does not exist yet, as saving needs. The chosen
    // path only fills the field, and Load or Save still has to be pressed.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setModal(false);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { m_path->setText(path); });
    dialog->show();
}

} // namespace kelvara::sim
