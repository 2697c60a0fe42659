#include "window/KelvaraSim.h"

#include "common/widgets/ErrorBox.h"
#include "common/widgets/WindowFont.h"
#include "patients/PatientRegister.h"
#include "window/LogView.h"
#include "window/PatientEditForm.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <exception>
#include <utility>

namespace kelvara::sim {

namespace {

const QString kStart = QStringLiteral("Start");
const QString kStop = QStringLiteral("Stop");
const QString kActive = QStringLiteral("Aktivní");
const QString kInactive = QStringLiteral("Neaktivní");

// The selector's items and the states they stand for, in the selector's order.
struct StateItem {
    QString item;
    OperatingState state;
};
const StateItem kStateItems[] = {
    { QStringLiteral("Aktivni"), OperatingState::Normal },
    { QStringLiteral("Mimo ordinacni dobu"), OperatingState::Off },
    { QStringLiteral("Pozastaveni"), OperatingState::Break },
};

DeviceSettings portsOnly(std::uint16_t udpPort, std::uint16_t tcpPort)
{
    DeviceSettings settings;
    settings.udpPort = udpPort;
    settings.tcpPort = tcpPort;
    return settings;
}

} // namespace

TForm17::TForm17(DeviceSettings settings, QWidget *parent)
    : QWidget(parent)
    , m_device(std::make_unique<SimulatedDevice>(std::move(settings)))
{
    createControls();
    FormCreate();
}

TForm17::TForm17(std::uint16_t udpPort, std::uint16_t tcpPort, QWidget *parent)
    : TForm17(portsOnly(udpPort, tcpPort), parent)
{
}

TForm17::~TForm17()
{
    FormDestroy();
}

void TForm17::createControls()
{
    setWindowTitle(QStringLiteral("KelvaraSim"));
    resize(889, 513);
    setFont(WindowFont::font());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    const auto label = [this](const char *name, const QString &text, int left, int top) {
        auto *result = new QLabel(this);
        result->setObjectName(QString::fromLatin1(name));
        result->move(left, top);
        setLabelText(result, text);
        return result;
    };
    Label1 = label("Label1", QStringLiteral("Status:"), 8, 8);
    Label2 = label("Label2", kInactive, 49, 8);

    Button1 = new QPushButton(kStart, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 27, 75, 25);

    labelDeviceState = label("labelDeviceState", QStringLiteral("Stav zarizeni:"), 129, 30);
    labelDeviceState->hide();

    comboBoxDeviceState = new QComboBox(this);
    comboBoxDeviceState->setObjectName(QStringLiteral("comboBoxDeviceState"));
    comboBoxDeviceState->setEditable(false);
    for (const StateItem &item : kStateItems) {
        comboBoxDeviceState->addItem(item.item);
    }
    comboBoxDeviceState->setCurrentIndex(0);
    comboBoxDeviceState->setGeometry(200, 27, 145, 21);
    comboBoxDeviceState->hide();

    Label3 = label("Label3", QStringLiteral("ID:"), 8, 58);
    Label4 = label("Label4", QString(), 29, 58);
    Label5 = label("Label5", QStringLiteral("Log:"), 560, 8);

    Memo1 = new LogView(m_device->journal(), this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(560, 27, 321, 468);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Button2 = new QPushButton(QStringLiteral("Přidat pacienta"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 264, 99, 25);

    StringGrid1 = new QTableWidget(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(113, 264, 408, 241);
    // Tab leaves the grid for the next control instead of moving between its cells.
    StringGrid1->setTabKeyNavigation(false);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, StringGrid1);
    setTabOrder(StringGrid1, Memo1);
    setTabOrder(Memo1, comboBoxDeviceState);

    connect(Button1, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });
    connect(comboBoxDeviceState, &QComboBox::activated, this,
        [this] { runHandler([this] { comboBoxDeviceStateChange(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { runHandler([this] { Button2Click(); }); });
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, [this] { StringGrid1DblClick(); });
}

void TForm17::setLabelText(QLabel *label, const QString &text)
{
    // Labels fit their text, so no platform font clips a caption.
    label->setText(text);
    label->adjustSize();
}

void TForm17::FormCreate()
{
    setLabelText(Label4, QString::fromStdString(m_device->id()));
    // Changes come on the thread that made them; the controls are the main thread's.
    m_deviceListener = m_device->addListener([this](SimulatedDevice::Change change) {
        if (QThread::currentThread() == thread()) {
            showChange(change);
        } else {
            QMetaObject::invokeMethod(
                this, [this, change] { showChange(change); }, Qt::QueuedConnection);
        }
    });
    setUpPatientGrid();
    showStatus();
}

void TForm17::setUpPatientGrid()
{
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->verticalHeader()->setDefaultSectionSize(24);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setColumnCount(2);
    StringGrid1->setRowCount(1);
    StringGrid1->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Jmeno")));
    StringGrid1->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Prijmeni")));
    const int columnWidth = StringGrid1->width() / 2 - 10;
    StringGrid1->setColumnWidth(0, columnWidth);
    StringGrid1->setColumnWidth(1, columnWidth);
}

void TForm17::FormDestroy()
{
    if (!m_device) {
        return;
    }
    m_device->removeListener(m_deviceListener);
    // The log view follows the device's journal, so it goes first.
    delete Memo1;
    Memo1 = nullptr;
    // Stops both servers, joining their threads, then frees the registry and the patients.
    m_device.reset();
}

void TForm17::Button1Click()
{
    // The button's caption tells the direction. A server that cannot start raises out of Start: a
    // server started before it stays active, and the next click takes the Stop path.
    if (Button1->text() == kStart) {
        m_device->start();
    } else {
        m_device->stop();
    }
}

void TForm17::comboBoxDeviceStateChange()
{
    const QString item = comboBoxDeviceState->currentText();
    OperatingState state = OperatingState::Break; // any other item: the list holds only "Pozastaveni"
    for (const StateItem &candidate : kStateItems) {
        if (candidate.item == item) {
            state = candidate.state;
        }
    }
    m_device->setState(state).throwFirstFailure();
}

void TForm17::Button2Click()
{
    TPacient patient;
    // The dialog lives on this frame, so it is freed whatever happens after it closes.
    TPatientEdit dialog(patient);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    m_device->addPatient(patient).delivery.throwFirstFailure();
}

void TForm17::StringGrid1DblClick()
{
}

void TForm17::RefreshPatientGrid(const TPacientList &patients)
{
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
    if (!m_device) {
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
        m_device->patientList().withLock([this](const TPacientList &patients) { RefreshPatientGrid(patients); });
        break;
    case SimulatedDevice::Change::Restarted:
        showStatus();
        showState();
        break;
    }
}

void TForm17::showStatus()
{
    const DeviceStatus status = m_device->status();
    Button1->setText(status.started ? kStop : kStart);
    setLabelText(Label2, status.started ? kActive : kInactive);
    comboBoxDeviceState->setVisible(status.serving);
    labelDeviceState->setVisible(status.serving);
}

void TForm17::showState()
{
    const std::optional<OperatingState> state = m_device->state();
    for (int index = 0; index < comboBoxDeviceState->count(); ++index) {
        if (kStateItems[index].state == state) {
            comboBoxDeviceState->setCurrentIndex(index);
        }
    }
}

void TForm17::NotifyState()
{
    m_device->NotifyState().throwFirstFailure();
}

void TForm17::NotifyPatientUpdate(const JsonValue &patientObject)
{
    m_device->NotifyPatientUpdate(patientObject).throwFirstFailure();
}

void TForm17::LOG(const std::string &AText)
{
    m_device->LOG(AText);
}

TOptional<ClientRegistry::Entry> TForm17::FindRegisteredClient(const std::string &address) const
{
    return m_device->FindRegisteredClient(address);
}

void TForm17::runHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showErrorBox(this, error.what());
    }
}

} // namespace kelvara::sim
