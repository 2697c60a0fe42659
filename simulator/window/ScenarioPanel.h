#pragma once

#include "scenario/Scenario.h"

#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace kelvara::sim {

class ScenarioRunner;

// A non-modal panel that runs scenarios on the device: a stock scenario or one opened from a file,
// its speed, Start, Pause (Resume) and Stop, and where the run stands. A file that cannot be used
// is named with its reason in the panel, and nothing runs.
//
// Thread contract: the GUI thread, which is the device's.
class ScenarioPanel : public QWidget
{
public:
    explicit ScenarioPanel(ScenarioRunner &runner, QWidget *parent = nullptr);

    // Reads the scenario file at `path` and offers it for Start; false, with the reason shown, when
    // it cannot be used. The Open button calls it with the file chosen.
    bool openFile(const QString &path);

private:
    // Start, Pause (Resume) and Stop in a row, with their handlers.
    QHBoxLayout *createRunButtons();
    void chooseFile();
    void startScenario();
    void pauseOrResume();
    void refresh();

    ScenarioRunner &m_runner;
    QComboBox *m_choice;
    QPushButton *m_open;
    QDoubleSpinBox *m_speed;
    QPushButton *m_start;
    QPushButton *m_pause;
    QPushButton *m_stop;
    QLabel *m_progress;
    QLabel *m_problem;
    QTimer m_refresh;
    std::optional<Scenario> m_fileScenario; // the scenario of the opened file, the choice's last entry
};

} // namespace kelvara::sim
