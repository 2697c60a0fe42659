#pragma once

#include "common/JsonValue.h"
#include "device/SimulatedDevice.h"
#include "patients/PatientList.h"
#include "window/AboutWindow.h"
#include "window/LogExport.h"
#include "window/ToolsMenu.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTableWidget;

namespace kelvara::sim {

class ChangeCoalescer;
class LogFilterPanel;
class LogFindBox;
class LogView;
class StatusLine;

// The simulator's main window: the view of one simulated device, which its owner (the program's
// device session, or a test) hands it. It binds its controls to the device's operations and follows
// the device's changes, whoever made them (the operator here, or another view such as the control
// API). The device must outlive the window; the window neither starts nor stops it by itself.
//
// The controls stand in the client area ("ClientArea", 889 x 513) at their fixed places; the menu bar
// above it and the status line below it add to the window's height and move none of them. The
// menus do what the controls do (Zarizeni), open the tool panels (Nastroje), find, filter, pause and
// save the log (Log) and tell about the program (Napoveda). Every window they open is not modal,
// except the patient dialog that the add button opens too.
//
// Thread contract: the window and its controls belong to the main thread, which is also the
// device's own thread. Exceptions never leave a window handler: each handler shows them in the
// standard error box.
class TForm17 : public QMainWindow
{
public:
    explicit TForm17(SimulatedDevice &device, QWidget *parent = nullptr);
    ~TForm17() override;

    TForm17(const TForm17 &) = delete;
    TForm17 &operator=(const TForm17 &) = delete;

    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void comboBoxDeviceStateChange();
    // The operator adds a patient through the patient dialog.
    void Button2Click();
    // A double-click on the patient grid does nothing: a patient added cannot be edited here.
    void StringGrid1DblClick();
    // Refills the grid from `patients`, one row per patient after the caption row. The caller holds
    // the register lock, so the rows match the list.
    void RefreshPatientGrid(const TPacientList &patients);

    // The device's notifications, raising the first failure after every client was tried.
    void NotifyState();
    void NotifyPatientUpdate(const JsonValue &patientObject);

    // Appends an entry to the log. Any thread; returns once the entry is in the log.
    void LOG(const std::string &AText);

    TOptional<ClientRegistry::Entry> FindRegisteredClient(const std::string &address) const;

    SimulatedDevice &device() { return m_device; }
    std::optional<OperatingState> state() const { return m_device.state(); }
    ClientRegistry &registeredClients() { return m_device.registeredClients(); }
    PatientRegister &patients() { return m_device.patientList(); }
    std::uint16_t udpPort() const { return m_device.udpPort(); }
    std::uint16_t tcpPort() const { return m_device.tcpPort(); }

    // Registers a tool panel in the Tools menu (see ToolsMenu).
    QAction *addToolPanel(const QString &title, const QKeySequence &shortcut, ToolsMenu::Factory factory);
    ToolsMenu &toolsMenu() { return *m_tools; }
    // The mark in the status line: how many clients broke the protocol's rules (0 hides it).
    void setClientErrorMark(int clientsWithErrors);
    // The control API's port, for the About window; none while it does not serve.
    void setControlPort(std::optional<std::uint16_t> port);

    QWidget *clientArea() const { return m_clientArea; }
    StatusLine &statusLine() const { return *m_statusLine; }
    // The log's tools, made when first opened.
    LogFindBox &findBox();
    LogFilterPanel &filterPanel();
    AboutWindow &aboutWindow();
    // Saves the journal's whole content to `path`; the status line tells the outcome. False when a
    // save is under way.
    bool saveLog(const QString &path, LogExport::Format format);
    bool savingLog() const { return m_export.running(); }

private:
    // The window is built in groups: the controls of the client area, then the menus.
    void createControls();
    QLabel *addLabel(const char *name, const QString &text, int left, int top);
    void createDeviceControls();
    void createLogControls();
    void createPatientControls();
    void createMenus();
    void createDeviceMenu(QMenuBar &bar);
    void createStateMenu(QMenu &device);
    void createToolsMenu(QMenuBar &bar);
    void createLogMenu(QMenuBar &bar);
    void createHelpMenu(QMenuBar &bar);
    void openFindBox();
    void findAgain(bool forward);
    void chooseLogFile(LogExport::Format format);
    void showAbout();
    AboutWindow::Facts aboutFacts() const;
    void showStatusLine();
    // Checks the state menu's item of the device's state.
    void checkStateAction();

    void setUpPatientGrid();
    void setLabelText(QLabel *label, const QString &text);
    // Shows a change of the device; runs on the main thread.
    void showChange(SimulatedDevice::Change change);
    void showStatus();
    void showState();
    // Runs a window handler; an exception it raises is shown in the error box and goes no further.
    void runHandler(const std::function<void()> &handler);

    SimulatedDevice &m_device;
    int m_deviceListener = 0;
    bool m_destroyed = false; // FormDestroy() ran: the window follows the device no more
    std::optional<std::uint16_t> m_controlPort;
    LogExport m_export;
    QTimer m_statusTimer; // registrations change the clients' count without a notice

    QWidget *m_clientArea = nullptr;
    StatusLine *m_statusLine = nullptr;
    std::unique_ptr<ToolsMenu> m_tools;
    std::unique_ptr<ChangeCoalescer> m_errorMark;
    QAction *m_startStopAction = nullptr;
    QActionGroup *m_stateActions = nullptr;
    QAction *m_followAction = nullptr;
    QPointer<LogFindBox> m_findBox;
    QPointer<LogFilterPanel> m_filterPanel;
    QPointer<AboutWindow> m_about;

    // Controls, owned by the window.
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Button1 = nullptr;
    QLabel *labelDeviceState = nullptr;
    QComboBox *comboBoxDeviceState = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    LogView *Memo1 = nullptr;
    QPushButton *Button2 = nullptr;
    QTableWidget *StringGrid1 = nullptr;
};

} // namespace kelvara::sim
