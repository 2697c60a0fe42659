/*
 * The simulator's main window, which builds its controls and then the device behind them: the
 * discovery responder, the TCP server, the client registry, its notifier, the patient register and
 * the request service. Server threads reach the window through m_handoff, which queues work for
 * this window's thread; LOG waits there until its entry is appended. Button1 starts and stops the
 * servers and sets the device state, the state selector changes that state and notifies the
 * clients, and Button2 adds a patient and pushes it to every client. Destruction stops the servers
 * before it frees the parts they call into.
 */
#include "KelvaraSim.h"

#include "DeviceIdGenerator.h"
#include "ErrorBox.h"
#include "LocalIPv4Address.h"
#include "PatientDateTime.h"
#include "PatientEditForm.h"
#include "PatientRequests.h"
#include "Replies.h"

#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCursor>

#include <exception>

namespace {

const QString kStart = QStringLiteral("Start");
const QString kStop = QStringLiteral("Stop");
const QString kActive = QStringLiteral("Aktivní");
const QString kInactive = QStringLiteral("Neaktivní");
constexpr int kDeviceIdLength = 10;

} // namespace

TForm17::TForm17(std::uint16_t udpPort, std::uint16_t tcpPort, QWidget *parent)
    : QWidget(parent)
    , m_udpPort(udpPort)
    , m_tcpPort(tcpPort)
    , m_handoff([this] {
        // The handoff's wake-up callback posts a queued call on this window, so the drain runs
        // later in this window's event loop rather than on the thread that handed the work over.
        QMetaObject::invokeMethod(
            this, [this] { m_handoff.drain(); }, Qt::QueuedConnection);
    })
{
    // CreateControls must run first, because FormCreate writes to Label4, Memo1 and the grid.
    CreateControls();
    FormCreate();
}

TForm17::~TForm17()
{
    // This runs while m_handoff, a member, is still alive, so server threads that wait through it
    // can finish before the members are destroyed.
    FormDestroy();
}

void TForm17::CreateControls()
{
    setWindowTitle(QStringLiteral("KelvaraSim"));
    resize(889, 513);
    QFont font;
    // Tahoma comes first, and the system's general font family is the fallback where Tahoma is
    // missing.
    font.setFamilies({ QStringLiteral("Tahoma"), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() });
    font.setPointSize(8);
    setFont(font);
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    // Each label is parented to the window, so Qt frees it with the window, and it is sized to its
    // text.
    const auto label = [this](const char *name, const QString &text, int left, int top) {
        auto *result = new QLabel(this);
        result->setObjectName(QString::fromLatin1(name));
        result->move(left, top);
        SetLabelText(result, text);
        return result;
    };
    Label1 = label("Label1", QStringLiteral("Status:"), 8, 8);
    Label2 = label("Label2", kInactive, 49, 8);

    Button1 = new QPushButton(kStart, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 27, 75, 25);

    labelDeviceState = label("labelDeviceState", QStringLiteral("Stav zarizeni:"), 129, 30);
    // The state label and selector stay hidden until Button1 starts the device.
    labelDeviceState->hide();

    comboBoxDeviceState = new QComboBox(this);
    comboBoxDeviceState->setObjectName(QStringLiteral("comboBoxDeviceState"));
    comboBoxDeviceState->setEditable(false);
    // comboBoxDeviceStateChange matches these exact texts, and any text it does not match selects
    // kStateBreak, so renaming an item here changes which state that item sets.
    comboBoxDeviceState->addItems(
        { QStringLiteral("Aktivni"), QStringLiteral("Mimo ordinacni dobu"), QStringLiteral("Pozastaveni") });
    comboBoxDeviceState->setCurrentIndex(0);
    comboBoxDeviceState->setGeometry(200, 27, 145, 21);
    comboBoxDeviceState->hide();

    Label3 = label("Label3", QStringLiteral("ID:"), 8, 58);
    Label4 = label("Label4", QString(), 29, 58);
    Label5 = label("Label5", QStringLiteral("Log:"), 560, 8);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(560, 27, 321, 468);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log grows without limit; an undo record per entry would grow with it.
    Memo1->setUndoRedoEnabled(false);

    Button2 = new QPushButton(QStringLiteral("Přidat pacienta"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 264, 99, 25);

    StringGrid1 = new QTableWidget(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(113, 264, 408, 241);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, StringGrid1);
    setTabOrder(StringGrid1, Memo1);
    setTabOrder(Memo1, comboBoxDeviceState);

    // The click handlers go through RunHandler so that an exception is shown in the error box; the
    // double-click is not wrapped because its handler is empty.
    connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
    connect(comboBoxDeviceState, &QComboBox::activated, this,
        [this] { RunHandler([this] { comboBoxDeviceStateChange(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { RunHandler([this] { Button2Click(); }); });
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, [this] { StringGrid1DblClick(); });
}

void TForm17::SetLabelText(QLabel *label, const QString &text)
{
    // Labels fit their text, so no platform font clips a caption.
    label->setText(text);
    label->adjustSize();
}

void TForm17::FormCreate()
{
    // The responder carries the identifier from its construction on, so the identifier comes first.
    FMyID = GenerateDeviceID(kDeviceIdLength);
    SetLabelText(Label4, QString::fromStdString(FMyID));
    FUDPServer = std::make_unique<DiscoveryResponder>("", m_udpPort, m_handoff, FMyID, LocalIPv4Address);
    // The connection callback reads m_requests, which is assigned a few lines below; the callback
    // only reads it when a connection is served.
    fTCPServer = std::make_unique<TcpServer>(
        "", m_tcpPort, [this](TcpConnection &connection) { m_requests->ServeConnection(connection); }, m_handoff);
    FRegisteredClients = std::make_unique<ClientRegistry>();
    // The notifier holds a reference to the registry, so FormDestroy resets the notifier before
    // the registry.
    m_notifier = std::make_unique<ClientNotifier>(*FRegisteredClients);
    FPatients = std::make_unique<PatientRegister>();
    m_requests
        = std::make_unique<RequestService>(*FRegisteredClients, FState, [this](const std::string &line) { LOG(line); });
    // This adds the patient requests to the service, and the callback pushes each patient update
    // to the registered clients.
    InstallPatientRequests(*m_requests, *FPatients, FState,
        [this](const JsonValue &patientObject) { NotifyPatientUpdate(patientObject); });
    SetUpPatientGrid();
    // Button2Click gives each new patient FID + 1, so the first patient added gets id 2 and the
    // second gets id 3.
    FID = 1;
    Memo1->clear();
}

void TForm17::SetUpPatientGrid()
{
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->verticalHeader()->setDefaultSectionSize(24);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setColumnCount(2);
    // Row 0 is the caption row, and RefreshPatientGrid keeps it whenever it refills the grid.
    StringGrid1->setRowCount(1);
    StringGrid1->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Jmeno")));
    StringGrid1->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Prijmeni")));
    // The grid is 408 pixels wide here, so each column is 408 / 2 - 10 = 194 pixels.
    const int columnWidth = StringGrid1->width() / 2 - 10;
    StringGrid1->setColumnWidth(0, columnWidth);
    StringGrid1->setColumnWidth(1, columnWidth);
}

void TForm17::FormDestroy()
{
    // Stopping joins the listener and connection threads while this thread keeps serving their log
    // entries and datagrams.
    if (FUDPServer) {
        FUDPServer->stop();
    }
    if (fTCPServer) {
        fTCPServer->Stop();
    }
    // The servers are freed first because their threads call m_requests and LOG. The request
    // service goes next because it refers to the registry, the state and the patient register.
    FUDPServer.reset();
    fTCPServer.reset();
    m_requests.reset();
    m_notifier.reset();
    FRegisteredClients.reset();
    FPatients.reset();
}

void TForm17::Button1Click()
{
    // The button's text doubles as the device state: the text Start means the device is stopped.
    const bool start = Button1->text() == kStart;
    Button1->setText(start ? kStop : kStart);
    SetLabelText(Label2, start ? kActive : kInactive);
    // The state is set before the servers start, so the first request they serve already sees the
    // new state.
    FState.Set(start ? kStateNormal : kStateOff);
    // A server that cannot start raises out of the click: the steps after it are skipped, a server
    // started before it stays active, and the next click takes the Stop path.
    if (start) {
        FUDPServer->start();
        fTCPServer->Start();
    } else {
        FUDPServer->stop();
        fTCPServer->Stop();
    }
    comboBoxDeviceState->setVisible(start);
    labelDeviceState->setVisible(start);
}

void TForm17::comboBoxDeviceStateChange()
{
    const QString item = comboBoxDeviceState->currentText();
    // Any other text falls through to kStateBreak.
    if (item == QStringLiteral("Aktivni")) {
        FState.Set(kStateNormal);
    } else if (item == QStringLiteral("Mimo ordinacni dobu")) {
        FState.Set(kStateOff);
    } else {
        FState.Set(kStateBreak);
    }
    // The new state is already set even if notifying a client fails. RunHandler then shows the
    // first failure.
    NotifyState();
}

void TForm17::Button2Click()
{
    auto patient = std::make_unique<TPacient>();
    // The dialog lives on this frame, so it is freed whatever happens after it closes.
    TPatientEdit dialog(*patient);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Example: with FID at 1, this patient gets id 2 and FID becomes 2.
    patient->registrace = currentDateTime();
    patient->id = FID + 1;
    FID += 1;
    // The lambda runs while the register is locked, and it refreshes the grid inside that lock so
    // the rows match the list. It returns the patient's JSON so the notification can be sent after
    // the lock is released.
    const JsonValue patientObject = FPatients->withLock([&](TPacientList &patients) {
        const TPacient &added = patients.Add(std::move(patient));
        RefreshPatientGrid(patients);
        return added.SavetoJSON({});
    });
    // Outside the lock: connecting to clients may take a second per unreachable one.
    NotifyPatientUpdate(patientObject);
}

void TForm17::StringGrid1DblClick()
{
}

void TForm17::RefreshPatientGrid(const TPacientList &patients)
{
    // The grid is cut back to the caption row, and then one row is appended per patient in list
    // order.
    StringGrid1->setRowCount(1);
    for (std::size_t index = 0; index < patients.Count(); ++index) {
        const TPacient &patient = patients.Items(index);
        const int row = StringGrid1->rowCount();
        StringGrid1->insertRow(row);
        StringGrid1->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(patient.jmeno)));
        StringGrid1->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(patient.prijmeni)));
    }
}

void TForm17::NotifyState()
{
    // Every registered client is tried, and the first failure is raised afterwards.
    m_notifier->NotifyState(FState.Get()).ThrowFirstFailure();
}

void TForm17::NotifyPatientUpdate(const JsonValue &patientObject)
{
    m_notifier->NotifyPatientUpdate(patientObject).ThrowFirstFailure();
}

void TForm17::LOG(const std::string &AText)
{
    // Capturing AText by reference is sound only because runAndWait blocks until the entry has
    // been appended.
    m_handoff.runAndWait([&] { AppendToLog(AText); });
}

void TForm17::AppendToLog(const std::string &text)
{
    // Inserting at the end costs the same however long the log is, and gives the same text as
    // replacing it by old text + CR LF + text would.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    // Each entry is preceded by CR LF, so a cleared log begins with an empty line before its first
    // entry.
    cursor.insertText(QStringLiteral("\r\n") + QString::fromStdString(text));
    // This puts the edit's cursor at the end of the log, after the newest entry.
    Memo1->setTextCursor(cursor);
}

TOptional<ClientRegistry::Entry> TForm17::FindRegisteredClient(const std::string &address) const
{
    // This forwards to the registry, which must still exist, so it cannot be called after
    // FormDestroy.
    return FRegisteredClients->FindRegisteredClient(address);
}

void TForm17::RunHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showErrorBox(this, error.what());
    }
}
