/*
 * Tool window that picks a scenario, either a stock one by name or one file loaded from disk and
 * kept as the last combo item, starts it on the runner at the chosen speed, and pauses, resumes or
 * stops it. A timer polls the runner's status every 200 ms to set the pause and stop buttons and
 * the progress line; every button handler also calls refresh at once, so the view does not wait
 * for the next tick. Load and start errors of type ScenarioError go to the red problem label, and
 * a successful load or start clears it.
 */
#include "window/ScenarioPanel.h"

#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"
#include "scenario/StockScenarios.h"
#include "window/PanelParts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kelvara::sim {

namespace {

constexpr int kRefreshMs = 200;

// 3 725 000 ms is 3725 s, shown as 01:02:05; hours are not wrapped, so 90 000 s gives 25:00:00,
// and a field may grow past two digits.
QString clockText(std::chrono::milliseconds time)
{
    const long long seconds = time.count() / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString phaseText(ScenarioStatus::Phase phase)
{
    // Each of the five phases returns its text; the empty return is reached only by a value
    // outside them.
    switch (phase) {
    case ScenarioStatus::Phase::Idle:
        return QStringLiteral("nespuštěn");
    case ScenarioStatus::Phase::Running:
        return QStringLiteral("běží");
    case ScenarioStatus::Phase::Paused:
        return QStringLiteral("pozastaven");
    case ScenarioStatus::Phase::Finished:
        return QStringLiteral("dokončen");
    case ScenarioStatus::Phase::Stopped:
        return QStringLiteral("zastaven");
    }
    return {};
}

} // namespace

ScenarioPanel::ScenarioPanel(ScenarioRunner &runner, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_runner(runner)
    , m_choice(new QComboBox(this))
    , m_open(namedButton(this, "scenarioOpen", QStringLiteral("Otevřít soubor…")))
    , m_speed(new QDoubleSpinBox(this))
    , m_start(namedButton(this, "scenarioStart", QStringLiteral("Spustit")))
    , m_pause(namedButton(this, "scenarioPause", QStringLiteral("Pozastavit")))
    , m_stop(namedButton(this, "scenarioStop", QStringLiteral("Zastavit")))
    , m_progress(new QLabel(this))
    , m_problem(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Scénář"));
    setObjectName(QStringLiteral("ScenarioPanel"));
    m_choice->setObjectName(QStringLiteral("scenarioChoice"));
    m_speed->setObjectName(QStringLiteral("scenarioSpeed"));
    m_progress->setObjectName(QStringLiteral("scenarioProgress"));
    m_problem->setObjectName(QStringLiteral("scenarioProblem"));

    // The stock names come first, so a loaded file always ends up as the last item.
    for (const std::string &name : stockScenarioNames()) {
        m_choice->addItem(QString::fromStdString(name));
    }
    // From 0.1 up to kMaxScenarioSpeed, one decimal place, starting at 1.0.
    m_speed->setRange(0.1, kMaxScenarioSpeed);
    m_speed->setDecimals(1);
    m_speed->setValue(1.0);
    m_speed->setSuffix(QStringLiteral(" ×"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Scénář:"), this), 0, 0);
    layout->addWidget(m_choice, 0, 1);
    layout->addWidget(m_open, 0, 2);
    layout->addWidget(new QLabel(QStringLiteral("Rychlost:"), this), 1, 0);
    layout->addWidget(m_speed, 1, 1);
    // The run buttons span all three columns.
    layout->addLayout(createRunButtons(), 2, 0, 1, 3);
    layout->addWidget(m_progress, 3, 0, 1, 3);
    layout->addWidget(m_problem, 4, 0, 1, 3);

    connect(m_open, &QPushButton::clicked, this, [this] { chooseFile(); });
    // The runner's status is read, not pushed: its one observer is free for others, and a view a
    // few times a second is enough.
    connect(&m_refresh, &QTimer::timeout, this, [this] { refresh(); });
    m_refresh.start(kRefreshMs);
    refresh();
}

QHBoxLayout *ScenarioPanel::createRunButtons()
{
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_stop);
    connect(m_start, &QPushButton::clicked, this, [this] { startScenario(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { pauseOrResume(); });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // Stop, then refresh at once so pause and stop turn disabled without waiting for the
        // timer.
        m_runner.stop();
        refresh();
    });
    return buttons;
}

void ScenarioPanel::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Otevřít scénář"), QString(), QStringLiteral("Scénáře (*.json)"));
    // The path is empty when the file dialog was cancelled.
    if (!path.isEmpty()) {
        openFile(path);
    }
}

bool ScenarioPanel::openFile(const QString &path)
{
    try {
        // Loaded before the combo box is touched, so a failure leaves the earlier file item and
        // the current choice as they were.
        Scenario scenario = loadScenarioFile(path.toStdString());
        if (m_fileScenario) {
            // Only one file item at a time: the previous file's item, the last one, is removed
            // before the new one is added.
            m_choice->removeItem(m_choice->count() - 1);
        }
        m_fileScenario = std::move(scenario);
        m_choice->addItem(QFileInfo(path).fileName());
        // The new file's item becomes the choice.
        m_choice->setCurrentIndex(m_choice->count() - 1);
        m_problem->clear();
        return true;
    } catch (const ScenarioError &error) {
        m_problem->setText(QString::fromStdString(error.what()));
        return false;
    }
}

void ScenarioPanel::startScenario()
{
    // With three stock names and a file loaded, only index 3 runs the file; any other index is
    // looked up as a stock name by its text.
    const bool fromFile = m_fileScenario && m_choice->currentIndex() == m_choice->count() - 1;
    try {
        // The loaded scenario is copied, so it stays in m_fileScenario to be run again.
        Scenario scenario = fromFile ? *m_fileScenario : loadScenario(m_choice->currentText().toStdString());
        m_problem->clear();
        m_runner.run(std::move(scenario), m_speed->value());
    } catch (const ScenarioError &error) {
        m_problem->setText(QString::fromStdString(error.what()));
    }
    // Runs whether the start succeeded or failed, so the buttons and progress line match the
    // runner.
    refresh();
}

void ScenarioPanel::pauseOrResume()
{
    // Paused resumes; any other phase pauses, though the button is enabled only while running or
    // paused.
    if (m_runner.status().phase == ScenarioStatus::Phase::Paused) {
        m_runner.resume();
    } else {
        m_runner.pause();
    }
    refresh();
}

void ScenarioPanel::refresh()
{
    const ScenarioStatus status = m_runner.status();
    // Pause and stop are enabled only while a scenario is running or paused.
    const bool underWay
        = status.phase == ScenarioStatus::Phase::Running || status.phase == ScenarioStatus::Phase::Paused;
    m_pause->setEnabled(underWay);
    m_stop->setEnabled(underWay);
    m_pause->setText(
        status.phase == ScenarioStatus::Phase::Paused ? QStringLiteral("Pokračovat") : QStringLiteral("Pozastavit"));
    // An em dash stands for a missing name.
    QString text = QStringLiteral("%1: %2").arg(
        status.name.empty() ? QStringLiteral("—") : QString::fromStdString(status.name), phaseText(status.phase));
    // Idle shows only the name and phase; otherwise elapsed time, the last step, the time of the
    // next step, and the step and patient counts are added, each after a separator.
    if (status.phase != ScenarioStatus::Phase::Idle) {
        text += QStringLiteral(" · čas %1").arg(clockText(status.elapsed));
        if (!status.lastStep.empty()) {
            text += QStringLiteral(" · krok %1").arg(QString::fromStdString(status.lastStep));
        }
        if (status.nextStepAt) {
            text += QStringLiteral(" · další v %1").arg(clockText(*status.nextStepAt));
        }
        text
            += QStringLiteral(" · kroků %1 · pacientů %2").arg(status.counts.stepsRun).arg(status.counts.patientsAdded);
    }
    m_progress->setText(text);
}

} // namespace kelvara::sim
