#include "WindowRunner.h"

#include "common/widgets/ErrorBox.h"
#include "launch/DeviceSession.h"
#include "patients/PatientRegister.h"
#include "window/KelvaraSim.h"
#include "window/ScenarioPanel.h"
#include "window/WindowScreenshots.h"

#include <QApplication>

#include <cstdio>

namespace kelvara::sim {

int runWindow(QApplication &, PreparedLaunch &launch)
{
    DeviceSession session(launch, launch.logFile.get());
    TForm17 form(session.device());
    // The patients loaded at launch came in without a change to follow: the grid shows them now.
    form.patients().withLock([&form](const TPacientList &patients) { form.RefreshPatientGrid(patients); });
    try {
        session.startControl();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "KelvaraSimulator: %s\n", error.what());
        showErrorBox(nullptr, error.what());
        launch.failedToServe = true;
        return kExitCannotServe;
    }
    form.setControlPort(session.controlPort());
    form.addToolPanel(QStringLiteral("S&cenar"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
        [&session](QWidget *owner) { return new ScenarioPanel(session.scenarios(), owner); });
    form.show();
    try {
        session.startDevice();
    } catch (const std::exception &error) {
        showErrorBox(&form, error.what());
    }
    if (const QString folder = WindowScreenshots::requestedFolder(); !folder.isEmpty()) {
        WindowScreenshots::takeLater(form, folder);
    }
    QApplication::exec();
    // The scenario panel reads the session's scenario runner, which the session's stop ends.
    form.toolsMenu().deletePanels();
    return session.finish();
}

} // namespace kelvara::sim
