#include "window/WindowRunner.h"

#include "common/widgets/ErrorBox.h"
#include "patients/PatientRegister.h"
#include "window/KelvaraSim.h"
#include "window/ScenarioPanel.h"
#include "window/WindowScreenshots.h"

#include <QApplication>

#include <cstdio>

namespace kelvara::sim {

int runWindow(QApplication &, PreparedLaunch &launch)
{
    TForm17 form(launch.options.device);
    LaunchedDevice launched(form.device(), launch, launch.logFile.get());
    // The patients loaded at launch came in without a change to follow: the grid shows them now.
    form.patients().withLock([&form](const TPacientList &patients) { form.RefreshPatientGrid(patients); });
    try {
        launched.startControl();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "KelvaraSimulator: %s\n", error.what());
        showErrorBox(nullptr, error.what());
        return kExitCannotServe;
    }
    form.setControlPort(launched.controlPort());
    form.addToolPanel(QStringLiteral("S&cenar"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
        [&launched](QWidget *owner) { return new ScenarioPanel(launched.scenarios(), owner); });
    form.show();
    try {
        launched.startDevice();
    } catch (const std::exception &error) {
        showErrorBox(&form, error.what());
    }
    if (const QString folder = WindowScreenshots::requestedFolder(); !folder.isEmpty()) {
        WindowScreenshots::takeLater(form, folder);
    }
    QApplication::exec();
    // The scenario panel reads the runner, which goes with `launched` before the window.
    form.toolsMenu().deletePanels();
    // The control API goes first, so that nothing starts the device again, then the servers; the
    // log writer last, so that the lines of the stop are written too.
    launched.stopControl();
    form.device().stop();
    return launched.finish();
}

} // namespace kelvara::sim
