#pragma once

#include "common/JsonValue.h"
#include "device/DeviceSettings.h"
#include "device/SimulatedDevice.h"
#include "patients/PatientList.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kelvara::sim {

class LogView;

// The simulator's main window: the view of one simulated device. It owns the device, binds its
// controls to the device's operations and follows the device's changes, whoever made them (the
// operator here, or another view such as the control API).
//
// Thread contract: the window and its controls belong to the main thread, which is also the
// device's own thread. Exceptions never leave a window handler: each handler shows them in the
// standard error box.
class TForm17 : public QWidget
{
public:
    explicit TForm17(DeviceSettings settings = {}, QWidget *parent = nullptr);
    // The ports are 8945 (UDP) and 8954 (TCP) in the program; tests pass free ones. A port of 0 binds
    // one that the system picks at each start.
    TForm17(std::uint16_t udpPort, std::uint16_t tcpPort, QWidget *parent = nullptr);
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

    SimulatedDevice &device() { return *m_device; }
    std::optional<OperatingState> state() const { return m_device->state(); }
    ClientRegistry &registeredClients() { return m_device->registeredClients(); }
    PatientRegister &patients() { return m_device->patientList(); }
    std::uint16_t udpPort() const { return m_device->udpPort(); }
    std::uint16_t tcpPort() const { return m_device->tcpPort(); }

private:
    void createControls();
    void setUpPatientGrid();
    void setLabelText(QLabel *label, const QString &text);
    // Shows a change of the device; runs on the main thread.
    void showChange(SimulatedDevice::Change change);
    void showStatus();
    void showState();
    // Runs a window handler; an exception it raises is shown in the error box and goes no further.
    void runHandler(const std::function<void()> &handler);

    std::unique_ptr<SimulatedDevice> m_device;
    int m_deviceListener = 0;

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
