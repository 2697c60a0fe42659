/*
 * Builds the simulator's main window over one SimulatedDevice: a start/stop button and a state
 * selector, a patient grid, a log view, and menus that open the tool panels, log find and filter,
 * log export and an about window. The constructor makes the controls, then the menus (which read
 * the selector and the status line), then wires the device's listener in FormCreate. Device
 * changes may come from any thread and are brought to this window's thread before they touch a
 * control. FormDestroy tears things down in a fixed order so nothing still reads the device or its
 * journal once the log view is gone. Handlers that may throw run through runHandler, which turns
 * the exception into an error box.
 */
#include "window/KelvaraSim.h"

#include "common/widgets/ErrorBox.h"
#include "common/widgets/WindowFont.h"
#include "patients/PatientRegister.h"
#include "window/AboutWindow.h"
#include "window/ChangeCoalescer.h"
#include "window/ClientsPanel.h"
#include "window/ConformancePanel.h"
#include "window/FaultsPanel.h"
#include "window/LogFilterPanel.h"
#include "window/LogFindBox.h"
#include "window/LogView.h"
#include "window/PatientEditForm.h"
#include "window/StatusLine.h"

#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <exception>
#include <utility>

namespace kelvara::sim {

namespace {

// Button1Click picks start or stop by comparing the button's caption with kStart, so the caption
// set in showStatus is the only record of which way the next click goes.
const QString kStart = QStringLiteral("Start");
const QString kStop = QStringLiteral("Stop");
const QString kActive = QStringLiteral("Aktivní");
const QString kInactive = QStringLiteral("Neaktivní");
// The client area, where the controls stand.
constexpr int kClientWidth = 889;
constexpr int kClientHeight = 513;
// How often the status line reads the clients' count.
constexpr int kStatusIntervalMs = 1000;

// The selector's items and the states they stand for, in the selector's order.
struct StateItem {
    QString item;
    OperatingState state;
};
// Indexes here must line up with the selector's items, the state menu's actions and
// stateMnemonics: checkStateAction and showState use one index for all of them.
const StateItem kStateItems[] = {
    { QStringLiteral("Aktivni"), OperatingState::Normal },
    { QStringLiteral("Mimo ordinacni dobu"), OperatingState::Off },
    { QStringLiteral("Pozastaveni"), OperatingState::Break },
};

} // namespace

TForm17::TForm17(SimulatedDevice &device, QWidget *parent)
    : QMainWindow(parent)
    , m_device(device)
    , m_export(m_device.journal())
{
    // Controls come before menus because createStateMenu counts the selector's items and
    // createMenus sizes the window from the status line's height; FormCreate comes last because
    // showStatus touches the menu actions.
    createControls();
    createMenus();
    // The status line marks clients with a conformance error whether or not a panel is open.
    m_errorMark = std::make_unique<ChangeCoalescer>(m_device,
        std::initializer_list{ SimulatedDevice::Change::Findings, SimulatedDevice::Change::Clients }, *this,
        [this] { setClientErrorMark(static_cast<int>(m_device.conformance().addressesWithError().size())); });
    FormCreate();
}

TForm17::~TForm17()
{
    // FormDestroy guards itself with m_destroyed, so a teardown that already ran makes this call
    // do nothing.
    FormDestroy();
}

void TForm17::createControls()
{
    setWindowTitle(QStringLiteral("KelvaraSim"));
    setFont(WindowFont::font());
    QPalette background = palette();
    // The window's background takes the button colour, so the client area matches the controls
    // placed on it.
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    // The controls keep their places in the client area; the menu bar and the status line go above
    // and below it.
    m_clientArea = new QWidget(this);
    m_clientArea->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(m_clientArea);
    m_statusLine = new StatusLine(this);
    setStatusBar(m_statusLine);

    createDeviceControls();
    createLogControls();
    createPatientControls();
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, StringGrid1);
    setTabOrder(StringGrid1, Memo1);
    setTabOrder(Memo1, comboBoxDeviceState);
}

QLabel *TForm17::addLabel(const char *name, const QString &text, int left, int top)
{
    auto *label = new QLabel(m_clientArea);
    label->setObjectName(QString::fromLatin1(name));
    // Controls are placed at fixed pixel positions in the client area; there is no layout to move
    // them.
    label->move(left, top);
    setLabelText(label, text);
    return label;
}

void TForm17::createDeviceControls()
{
    Label1 = addLabel("Label1", QStringLiteral("Status:"), 8, 8);
    Label2 = addLabel("Label2", kInactive, 49, 8);

    Button1 = new QPushButton(kStart, m_clientArea);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 27, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });

    labelDeviceState = addLabel("labelDeviceState", QStringLiteral("Stav zarizeni:"), 129, 30);
    // The state label and selector stay hidden until showStatus finds the device serving.
    labelDeviceState->hide();

    comboBoxDeviceState = new QComboBox(m_clientArea);
    comboBoxDeviceState->setObjectName(QStringLiteral("comboBoxDeviceState"));
    comboBoxDeviceState->setEditable(false);
    for (const StateItem &item : kStateItems) {
        comboBoxDeviceState->addItem(item.item);
    }
    comboBoxDeviceState->setCurrentIndex(0);
    comboBoxDeviceState->setGeometry(200, 27, 145, 21);
    comboBoxDeviceState->hide();
    // QComboBox::activated fires only on the user's choice, not on setCurrentIndex, so showState
    // can move the selector without sending the state back to the device.
    connect(comboBoxDeviceState, &QComboBox::activated, this,
        [this] { runHandler([this] { comboBoxDeviceStateChange(); }); });

    Label3 = addLabel("Label3", QStringLiteral("ID:"), 8, 58);
    Label4 = addLabel("Label4", QString(), 29, 58);
}

void TForm17::createLogControls()
{
    Label5 = addLabel("Label5", QStringLiteral("Log:"), 560, 8);

    Memo1 = new LogView(m_device.journal(), m_clientArea);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(560, 27, 321, 468);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TForm17::createPatientControls()
{
    Button2 = new QPushButton(QStringLiteral("Přidat pacienta"), m_clientArea);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 264, 99, 25);
    connect(Button2, &QPushButton::clicked, this, [this] { runHandler([this] { Button2Click(); }); });

    StringGrid1 = new QTableWidget(m_clientArea);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(113, 264, 408, 241);
    // Tab leaves the grid for the next control instead of moving between its cells.
    StringGrid1->setTabKeyNavigation(false);
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, [this] { StringGrid1DblClick(); });
}

void TForm17::createMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    createDeviceMenu(*bar);
    createToolsMenu(*bar);
    createLogMenu(*bar);
    createHelpMenu(*bar);

    // The window grows by the menu bar and the status line; the client area keeps its size.
    resize(kClientWidth, kClientHeight + bar->sizeHint().height() + m_statusLine->sizeHint().height());
}

void TForm17::createDeviceMenu(QMenuBar &bar)
{
    QMenu *device = bar.addMenu(QStringLiteral("&Zarizeni"));
    device->setObjectName(QStringLiteral("MenuDevice"));
    m_startStopAction = device->addAction(QStringLiteral("&Start"));
    m_startStopAction->setObjectName(QStringLiteral("ActionStartStop"));
    m_startStopAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // Shares Button1Click with the button, so it also reads the button's caption to decide between
    // start and stop.
    connect(m_startStopAction, &QAction::triggered, this, [this] { runHandler([this] { Button1Click(); }); });
    createStateMenu(*device);
    QAction *addPatient = device->addAction(QStringLiteral("&Pridat pacienta..."));
    addPatient->setObjectName(QStringLiteral("ActionAddPatient"));
    addPatient->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(addPatient, &QAction::triggered, this, [this] { runHandler([this] { Button2Click(); }); });
    QAction *restart = device->addAction(QStringLiteral("&Restartovat zarizeni"));
    restart->setObjectName(QStringLiteral("ActionRestart"));
    restart->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // As a device that rebooted: the registry empties, the identifier stays.
    connect(restart, &QAction::triggered, this, [this] { runHandler([this] { m_device.restart(false); }); });
    device->addSeparator();
    QAction *quit = device->addAction(QStringLiteral("&Konec"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quitting closes the window, which runs the normal close path and not a separate shutdown.
    connect(quit, &QAction::triggered, this, &QWidget::close);
}

void TForm17::createStateMenu(QMenu &device)
{
    QMenu *stateMenu = device.addMenu(QStringLiteral("Stav &zarizeni"));
    stateMenu->setObjectName(QStringLiteral("MenuDeviceState"));
    m_stateActions = new QActionGroup(this);
    // Exclusive, so at most one state shows as checked; checkStateAction sets the check from the
    // device and not from the click.
    m_stateActions->setExclusive(true);
    const QString stateMnemonics[]
        = { QStringLiteral("&Aktivni"), QStringLiteral("&Mimo ordinacni dobu"), QStringLiteral("&Pozastaveni") };
    // stateMnemonics has three entries, so the selector must hold no more items than that.
    for (int index = 0; index < comboBoxDeviceState->count(); ++index) {
        QAction *action = stateMenu->addAction(stateMnemonics[index]);
        action->setCheckable(true);
        action->setShortcut(
            QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(Qt::Key_1 + index))));
        m_stateActions->addAction(action);
        // As the operator's choice in the selector.
        connect(action, &QAction::triggered, this, [this, index] {
            // The handler reads the selector's text, so the selector is moved first and the menu
            // then behaves exactly as a choice made in the selector.
            comboBoxDeviceState->setCurrentIndex(index);
            runHandler([this] { comboBoxDeviceStateChange(); });
        });
    }
}

void TForm17::createToolsMenu(QMenuBar &bar)
{
    m_tools = std::make_unique<ToolsMenu>(bar, *this);
    // Each factory makes its panel over this device, parented to the owner widget that ToolsMenu
    // passes in.
    SimulatedDevice &shown = m_device;
    m_tools->addToolPanel(QStringLiteral("&Klienti"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
        [&shown](QWidget *owner) { return new ClientsPanel(shown, owner); });
    m_tools->addToolPanel(QStringLiteral("&Poruchy"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
        [&shown](QWidget *owner) { return new FaultsPanel(shown, owner); });
    m_tools->addToolPanel(QStringLiteral("&Shoda s protokolem"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
        [&shown](QWidget *owner) { return new ConformancePanel(shown, owner); });
}

void TForm17::createLogMenu(QMenuBar &bar)
{
    QMenu *log = bar.addMenu(QStringLiteral("&Log"));
    log->setObjectName(QStringLiteral("MenuLog"));
    // Each log action is named, given a shortcut and connected to its work in one place; the
    // action is returned so a caller can keep it.
    const auto logAction = [this, log](const char *name, const QString &text, const QKeySequence &shortcut,
                               const std::function<void()> &work) {
        QAction *action = log->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, work);
        return action;
    };
    logAction(
        "ActionFind", QStringLiteral("&Hledat..."), QKeySequence(Qt::CTRL | Qt::Key_F), [this] { openFindBox(); });
    logAction("ActionFindNext", QStringLiteral("Hledat &dalsi"), QKeySequence(Qt::Key_F3), [this] { findAgain(true); });
    logAction("ActionFindPrevious", QStringLiteral("Hledat &predchozi"), QKeySequence(Qt::SHIFT | Qt::Key_F3),
        [this] { findAgain(false); });
    logAction("ActionFilter", QStringLiteral("&Filtr..."), QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        LogFilterPanel &panel = filterPanel();
        panel.show();
        panel.raise();
        panel.activateWindow();
    });
    log->addSeparator();
    m_followAction = logAction("ActionPauseFollowing", QStringLiteral("Po&zastavit sledovani"),
        QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Memo1->setFollowing(!m_followAction->isChecked()); });
    m_followAction->setCheckable(true);
    logAction("ActionClearSelection", QStringLiteral("Zrusit &vyber"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
        [this] { Memo1->clearSelection(); });
    log->addSeparator();
    logAction("ActionSaveText", QStringLiteral("Ulozit jako &text..."), QKeySequence(Qt::CTRL | Qt::Key_S),
        [this] { chooseLogFile(LogExport::Format::Text); });
    logAction("ActionSaveJson", QStringLiteral("Ulozit jako &JSON radky..."),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { chooseLogFile(LogExport::Format::JsonLines); });
}

void TForm17::createHelpMenu(QMenuBar &bar)
{
    QMenu *help = bar.addMenu(QStringLiteral("N&apoveda"));
    help->setObjectName(QStringLiteral("MenuHelp"));
    QAction *about = help->addAction(QStringLiteral("&O programu"));
    about->setObjectName(QStringLiteral("ActionAbout"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, [this] { showAbout(); });
}

QAction *TForm17::addToolPanel(const QString &title, const QKeySequence &shortcut, ToolsMenu::Factory factory)
{
    // Forwards to m_tools, which exists only after createMenus, so this is not usable during
    // createControls.
    return m_tools->addToolPanel(title, shortcut, std::move(factory));
}

void TForm17::setClientErrorMark(int clientsWithErrors)
{
    m_statusLine->setClientErrorMark(clientsWithErrors);
}

void TForm17::setControlPort(std::optional<std::uint16_t> port)
{
    m_controlPort = port;
    // An about window that is already open shows the new port at once; one not made yet reads it
    // from aboutFacts when it is first shown.
    if (m_about) {
        m_about->showFacts(aboutFacts());
    }
}

LogFindBox &TForm17::findBox()
{
    // The find box, the filter panel and the about window are each made on first use, parented to
    // this window, and kept for later use.
    if (!m_findBox) {
        m_findBox = new LogFindBox(m_device.journal(), *Memo1, this);
    }
    return *m_findBox;
}

LogFilterPanel &TForm17::filterPanel()
{
    if (!m_filterPanel) {
        m_filterPanel = new LogFilterPanel(m_device.journal(), *Memo1, this);
    }
    return *m_filterPanel;
}

AboutWindow &TForm17::aboutWindow()
{
    if (!m_about) {
        m_about = new AboutWindow(this);
    }
    return *m_about;
}

void TForm17::openFindBox()
{
    LogFindBox &box = findBox();
    box.show();
    box.raise();
    box.activateWindow();
    // Focus goes to the child named FindText, so the operator can type right away after Ctrl+F or
    // an F3 with nothing to find.
    box.findChild<QWidget *>(QStringLiteral("FindText"))->setFocus();
}

void TForm17::findAgain(bool forward)
{
    // Without a text to find, F3 opens the box to type one.
    LogFindBox &box = findBox();
    if (!(forward ? box.findNext() : box.findPrevious())) {
        openFindBox();
    }
}

void TForm17::chooseLogFile(LogExport::Format format)
{
    // Not modal, so that the device goes on while the operator picks the file.
    auto *dialog = new QFileDialog(this,
        format == LogExport::Format::Text ? QStringLiteral("Ulozit log jako text")
                                          : QStringLiteral("Ulozit log jako JSON radky"));
    dialog->setObjectName(QStringLiteral("LogSaveDialog"));
    // The dialog frees itself when closed, whether a file was picked or not; only fileSelected
    // leads to a save.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(Qt::NonModal);
    dialog->selectFile(
        format == LogExport::Format::Text ? QStringLiteral("kelvara-log.txt") : QStringLiteral("kelvara-log.jsonl"));
    connect(dialog, &QFileDialog::fileSelected, this, [this, format](const QString &path) { saveLog(path, format); });
    dialog->show();
}

bool TForm17::saveLog(const QString &path, LogExport::Format format)
{
    // The outcome callback reports the result later, in the status line, with the path and the
    // entry count or the error.
    const bool started = m_export.save(path, format, [this](const LogExport::Outcome &outcome) {
        m_statusLine->showNote(outcome.written
                ? QStringLiteral("Log ulozen: %1 (zaznamu: %2)").arg(outcome.path).arg(outcome.entries)
                : QStringLiteral("Log nelze ulozit: %1: %2").arg(outcome.path, outcome.error));
    });
    // When started is false nothing is written; the note asks the operator to try again once the
    // running save ends.
    m_statusLine->showNote(started ? QStringLiteral("Ukladam log: %1").arg(path)
                                   : QStringLiteral("Log se jeste uklada, zkuste to znovu."));
    return started;
}

void TForm17::showAbout()
{
    AboutWindow &about = aboutWindow();
    about.showFacts(aboutFacts());
    about.show();
    about.raise();
}

AboutWindow::Facts TForm17::aboutFacts() const
{
    // m_controlPort may be empty when no control port was set.
    return { QCoreApplication::applicationVersion(), m_device.id(), m_device.tcpPort(), m_device.udpPort(),
        m_controlPort };
}

void TForm17::showStatusLine()
{
    // Runs every second from the status timer and after every status change, so the clients' count
    // in the status line is at most a second old.
    m_statusLine->showDevice(m_device.status());
}

void TForm17::setLabelText(QLabel *label, const QString &text)
{
    // Labels fit their text, so no platform font clips a caption.
    label->setText(text);
    label->adjustSize();
}

void TForm17::FormCreate()
{
    setLabelText(Label4, QString::fromStdString(m_device.id()));
    // Changes come on the thread that made them; the controls are the main thread's.
    m_deviceListener = m_device.addListener([this](SimulatedDevice::Change change) {
        // The window shows the status, the state and the patients; the other changes are for the
        // tool panels, and some come at every request.
        using enum SimulatedDevice::Change;
        if (change != Started && change != State && change != PatientAdded && change != Patients) {
            return;
        }
        // On the window's own thread the change is shown at once; from any other thread it is
        // queued to the window's thread, where showChange checks m_destroyed before it touches a
        // control.
        if (QThread::currentThread() == thread()) {
            showChange(change);
        } else {
            QMetaObject::invokeMethod(
                this, [this, change] { showChange(change); }, Qt::QueuedConnection);
        }
    });
    setUpPatientGrid();
    showStatus();
    m_statusTimer.setInterval(kStatusIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { showStatusLine(); });
    m_statusTimer.start();
}

void TForm17::setUpPatientGrid()
{
    // With the headers hidden, row 0 holds the column captions as an ordinary row, and
    // RefreshPatientGrid keeps that row.
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->verticalHeader()->setDefaultSectionSize(24);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setColumnCount(2);
    StringGrid1->setRowCount(1);
    StringGrid1->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Jmeno")));
    StringGrid1->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Prijmeni")));
    // The grid is 408 pixels wide, so each column gets 408 / 2 - 10 = 194 pixels.
    const int columnWidth = StringGrid1->width() / 2 - 10;
    StringGrid1->setColumnWidth(0, columnWidth);
    StringGrid1->setColumnWidth(1, columnWidth);
}

void TForm17::FormDestroy()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    // The listener goes first so no new change reaches the window while it is being taken apart.
    m_device.removeListener(m_deviceListener);
    m_errorMark.reset();
    m_statusTimer.stop();
    // The panels and the log's tools read the device and its journal, so they go first, then the
    // log view, which follows the journal too.
    m_tools->deletePanels();
    delete m_findBox;
    delete m_filterPanel;
    // The log export reads the journal, so it is waited for before the log view is deleted.
    m_export.wait();
    delete Memo1;
    Memo1 = nullptr;
}

void TForm17::Button1Click()
{
    // The button's caption tells the direction. A server that cannot start raises out of Start: a
    // server started before it stays active, and the next click takes the Stop path.
    if (Button1->text() == kStart) {
        m_device.start();
    } else {
        m_device.stop();
    }
}

void TForm17::comboBoxDeviceStateChange()
{
    const QString item = comboBoxDeviceState->currentText();
    // Each text in kStateItems is checked in turn, and a text that matches none of them falls back
    // to Break.
    OperatingState state = OperatingState::Break; // any other item: the list holds only "Pozastaveni"
    for (const StateItem &candidate : kStateItems) {
        if (candidate.item == item) {
            state = candidate.state;
        }
    }
    // A failure from the device is thrown, and runHandler shows it in an error box.
    m_device.setState(state).throwFirstFailure();
}

void TForm17::Button2Click()
{
    TPacient patient;
    // The dialog lives on this frame, so it is freed whatever happens after it closes.
    TPatientEdit dialog(patient);
    // A cancelled dialog adds nothing and sends nothing to the device.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The patient is added from the values the dialog wrote into it, and a failed delivery is
    // thrown and shown by runHandler.
    m_device.addPatient(patient).delivery.throwFirstFailure();
}

void TForm17::StringGrid1DblClick()
{
}

void TForm17::RefreshPatientGrid(const TPacientList &patients)
{
    // Cutting back to one row keeps the captions and drops the old patients; three patients then
    // give rows 1 to 3, with a row count of 4.
    StringGrid1->setRowCount(1);
    for (std::size_t index = 0; index < patients.count(); ++index) {
        const TPacient &patient = patients.items(index);
        const int row = StringGrid1->rowCount();
        StringGrid1->insertRow(row);
        StringGrid1->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(patient.jmeno)));
        StringGrid1->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(patient.prijmeni)));
    }
}

void TForm17::showChange(SimulatedDevice::Change change)
{
    // A change queued before FormDestroy can still arrive afterwards; the flag stops it from
    // touching the deleted log view or other controls.
    if (m_destroyed) {
        return;
    }
    switch (change) {
    case SimulatedDevice::Change::Started:
        showStatus();
        break;
    case SimulatedDevice::Change::State:
        showState();
        break;
    case SimulatedDevice::Change::PatientAdded:
    case SimulatedDevice::Change::Patients:
        // The grid is rebuilt while the patient list's lock is held, so the list cannot change
        // during the copy.
        m_device.patientList().withLock([this](const TPacientList &patients) { RefreshPatientGrid(patients); });
        break;
    case SimulatedDevice::Change::Restarted:
        showStatus();
        showState();
        break;
    default:
        break;
    }
}

void TForm17::showStatus()
{
    const DeviceStatus status = m_device.status();
    // started and serving are separate: the button and the status label follow started, while the
    // selector and the state menu follow serving.
    Button1->setText(status.started ? kStop : kStart);
    setLabelText(Label2, status.started ? kActive : kInactive);
    comboBoxDeviceState->setVisible(status.serving);
    labelDeviceState->setVisible(status.serving);
    m_startStopAction->setText(status.started ? QStringLiteral("S&top") : QStringLiteral("&Start"));
    m_stateActions->setEnabled(status.serving);
    checkStateAction();
    showStatusLine();
}

void TForm17::checkStateAction()
{
    // When the device reports no state, no item equals it and every state action is left
    // unchecked.
    const std::optional<OperatingState> state = m_device.state();
    for (int index = 0; index < comboBoxDeviceState->count(); ++index) {
        m_stateActions->actions().at(index)->setChecked(kStateItems[index].state == state);
    }
}

void TForm17::showState()
{
    const std::optional<OperatingState> state = m_device.state();
    // When no item matches, the selector keeps its current item.
    for (int index = 0; index < comboBoxDeviceState->count(); ++index) {
        if (kStateItems[index].state == state) {
            comboBoxDeviceState->setCurrentIndex(index);
        }
    }
    checkStateAction();
}

void TForm17::NotifyState()
{
    // Unlike the button handlers, these calls let a failure propagate to the caller instead of
    // showing an error box.
    m_device.NotifyState().throwFirstFailure();
}

void TForm17::NotifyPatientUpdate(const JsonValue &patientObject)
{
    m_device.NotifyPatientUpdate(patientObject).throwFirstFailure();
}

void TForm17::LOG(const std::string &AText)
{
    m_device.LOG(AText);
}

TOptional<ClientRegistry::Entry> TForm17::FindRegisteredClient(const std::string &address) const
{
    return m_device.FindRegisteredClient(address);
}

void TForm17::runHandler(const std::function<void()> &handler)
{
    // Only std::exception is caught; any other thrown value passes through to the caller.
    try {
        handler();
    } catch (const std::exception &error) {
        showErrorBox(this, error.what());
    }
}

} // namespace kelvara::sim
