#pragma once

#include "device/SimulatedDevice.h"
#include "window/ChangeCoalescer.h"

#include <QWidget>

#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kelvara::sim {

class FaultRuleForm;

// A tool window over the device's fault injection rules: the active rules with the faults each has
// made, presets, a form for any rule, removing one or all, and loading and saving a rules file in
// the form that --faults reads. Follows the rules as they change, whoever changes them (the control
// API, or a rule that makes a fault). What goes wrong is said in the panel, never in a dialog.
//
// Thread contract: main thread only, the device's own thread.
class FaultsPanel : public QWidget
{
public:
    // The table's columns.
    enum Column { Id, Where, What, Parameters, Injected, ColumnCount };

    explicit FaultsPanel(SimulatedDevice &device, QWidget *parent = nullptr);

    FaultsPanel(const FaultsPanel &) = delete;
    FaultsPanel &operator=(const FaultsPanel &) = delete;

    void refresh();
    FaultRuleForm &form() { return *m_form; }
    // What the last action said: the error, or what was done.
    QString message() const;

    void addPreset();
    void addFromForm();
    void removeSelected();
    void removeAll();
    void loadFile();
    void saveFile();

private:
    // The panel's groups, each with the controls and handlers of one way to add rules.
    QGroupBox *createPresetsGroup();
    QGroupBox *createNewRuleGroup();
    QGroupBox *createFileGroup();
    void say(const QString &text, bool error);
    std::string selectedId() const;
    void browse();

    SimulatedDevice &m_device;
    QTableWidget *m_table = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_removeAll = nullptr;
    QComboBox *m_preset = nullptr;
    QSpinBox *m_presetSeconds = nullptr;
    QPushButton *m_addPreset = nullptr;
    FaultRuleForm *m_form = nullptr;
    QPushButton *m_addRule = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_load = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_message = nullptr;
    ChangeCoalescer m_changes;
};

} // namespace kelvara::sim
