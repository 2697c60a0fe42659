#pragma once

#include "ClientRegistry.h"
#include "DeviceState.h"
#include "MainThreadHandoff.h"
#include "RequestService.h"
#include "TcpServer.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The simulator's main window: the simulated device. It owns the servers, the client registry and
// the device state, binds them to its controls and shows their log.
//
// Thread contract: the window and its controls belong to the main thread; LOG() and the registry
// may be used from any thread. Exceptions never leave a window handler: each handler shows them in
// the standard error box.
class TForm17 : public QWidget
{
public:
    // The ports are 8945 (UDP) and 8954 (TCP) in the program; tests pass free ones. A TCP port of 0
    // binds one that the system picks at each start (TcpPort()).
    explicit TForm17(std::uint16_t udpPort = 8945, std::uint16_t tcpPort = 8954, QWidget *parent = nullptr);
    ~TForm17() override;

    TForm17(const TForm17 &) = delete;
    TForm17 &operator=(const TForm17 &) = delete;

    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void comboBoxDeviceStateChange();
    // Sends the device state to every registered client; the state selector's only notification.
    void NotifyState();

    // Appends "\r\n" + AText at the end of the log. Any thread; returns once the entry is in the log.
    void LOG(const std::string &AText);

    TOptional<ClientRegistry::Entry> FindRegisteredClient(const std::string &address) const;

    std::string State() const { return FState.Get(); }
    ClientRegistry &RegisteredClients() { return *FRegisteredClients; }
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

    std::unique_ptr<TcpServer> fTCPServer;
    std::string FMyID;
    std::unique_ptr<ClientRegistry> FRegisteredClients;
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
