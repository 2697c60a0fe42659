#pragma once

#include "ClientNotifier.h"
#include "ClientRegistry.h"
#include "DeviceState.h"
#include "DiscoveryResponder.h"
#include "JsonValue.h"
#include "MainThreadHandoff.h"
#include "PatientRegister.h"
#include "RequestService.h"
#include "TcpServer.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The simulator's main window: the simulated device. It owns the servers, the client registry, the
// patient register and the device state, binds them to its controls and shows their log.
//
// Thread contract: the window and its controls belong to the main thread; LOG(), the registry, the
// patient register and NotifyPatientUpdate() may be used from any thread. Exceptions never leave a
// window handler: each handler shows them in the standard error box.
class TForm17 : public QWidget
{
public:
    // The ports are 8945 (UDP) and 8954 (TCP) in the program; tests pass free ones. A port of 0 binds
    // one that the system picks at each start (for TCP: TcpPort()).
    explicit TForm17(std::uint16_t udpPort = 8945, std::uint16_t tcpPort = 8954, QWidget *parent = nullptr);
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

    // Sends the device state to every registered client; the state selector's only notification.
    // Every client is tried; the first failure is raised afterwards.
    void NotifyState();
    // Sends an UPDATEPATIENT notification carrying `patientObject` (a patient's full JSON object) to
    // every registered client, and raises the first failure after trying them all. Any thread: it
    // touches no control and holds no lock while connecting.
    void NotifyPatientUpdate(const JsonValue &patientObject);

    // Appends "\r\n" + AText at the end of the log. Any thread; returns once the entry is in the log.
    void LOG(const std::string &AText);

    TOptional<ClientRegistry::Entry> FindRegisteredClient(const std::string &address) const;

    std::string State() const { return FState.Get(); }
    ClientRegistry &RegisteredClients() { return *FRegisteredClients; }
    PatientRegister &Patients() { return *FPatients; }
    RequestService &Requests() { return *m_requests; }
    std::uint16_t UdpPort() const { return m_udpPort; }
    // The bound TCP port while started.
    std::uint16_t TcpPort() const { return fTCPServer->Port(); }

private:
    void CreateControls();
    void SetUpPatientGrid();
    void SetLabelText(QLabel *label, const QString &text);
    void AppendToLog(const std::string &text);
    // Runs a window handler; an exception it raises is shown in the error box and goes no further.
    void RunHandler(const std::function<void()> &handler);

    const std::uint16_t m_udpPort;
    const std::uint16_t m_tcpPort;
    // Declared before the servers: connection threads wait through it until the servers are gone.
    MainThreadHandoff m_handoff;

    std::unique_ptr<DiscoveryResponder> FUDPServer;
    std::unique_ptr<TcpServer> fTCPServer;
    std::string FMyID;
    std::unique_ptr<ClientRegistry> FRegisteredClients;
    std::unique_ptr<ClientNotifier> m_notifier;
    std::unique_ptr<PatientRegister> FPatients;
    DeviceState FState;
    std::int32_t FID = 0;
    std::unique_ptr<RequestService> m_requests;

    // Controls, owned by the window.
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Button1 = nullptr;
    QLabel *labelDeviceState = nullptr;
    QComboBox *comboBoxDeviceState = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button2 = nullptr;
    QTableWidget *StringGrid1 = nullptr;
};
