/*
 * Builds the demo window and connects it to the device library. The constructor lays out the
 * controls in the window font, wires the buttons and runs FormCreate to make the communication and
 * callback handles; the destructor withdraws the window from callback work and runs FormDestroy to
 * release them. Button1 lists the found devices, and Button2 attaches the three callbacks and
 * registers with the selected device. The library's callbacks, on any thread, hand their work to
 * runCallbackWork, which runs it on the main thread against this window and waits, so the work can
 * read the callback's locals.
 */
#include "KelvaraDemo.h"

#include "DemoTexts.h"
#include "KelvaraInterface.h"
#include "MainThread.h"
#include "TextCodec.h"
#include "common/widgets/ErrorBox.h"
#include "common/widgets/WindowFont.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <exception>
#include <string>

namespace kelvara::demo {

TForm17 *Form17 = nullptr;

namespace {

constexpr std::int32_t kClientPort = 44444;

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

QPlainTextEdit *makeMemo(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *memo = new QPlainTextEdit(QString::fromLatin1(name), parent);
    memo->setObjectName(name);
    memo->setGeometry(geometry);
    // Tab moves on along the tab order instead of typing a tab character.
    memo->setTabChangesFocus(true);
    return memo;
}

} // namespace

TForm17::TForm17(QWidget *parent)
    : QWidget(parent)
{
    // Paired with removeReceiver in the destructor; between the two, callback work for this window
    // is run rather than dropped.
    addReceiver(this);
    setObjectName("Form17");
    setWindowTitle("Form17");
    // Set before the labels are made, so adjustSize measures their captions in the window font
    // they inherit.
    setFont(WindowFont::font());
    resize(798, 410);

    Label1 = makeLabel(this, "Label1", QStringLiteral("Nalezená zařízení"), 8, 21);
    Pacienti = makeLabel(this, "Pacienti", QStringLiteral("Pacienti"), 200, 21);
    Zpravy = makeLabel(this, "Zpravy", QStringLiteral("Zpravy"), 504, 21);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(8, 40, 169, 241);
    Button1 = makeButton(this, "Button1", QStringLiteral("Hledat"), QRect(8, 287, 75, 25));
    Button2 = makeButton(this, "Button2", QStringLiteral("Nastavit zarizeni"), QRect(89, 287, 88, 25));
    Memo1 = makeMemo(this, "Memo1", QRect(200, 40, 209, 272));
    Memo2 = makeMemo(this, "Memo2", QRect(504, 40, 233, 272));
    setTabOrder(ListBox1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Memo1);
    setTabOrder(Memo1, Memo2);

    connect(Button1, &QPushButton::clicked, this, [this] { runHandler(&TForm17::Button1Click); });
    connect(Button2, &QPushButton::clicked, this, [this] { runHandler(&TForm17::Button2Click); });

    // Runs after the controls exist; a failure leaves the handles null and shows the error box
    // instead of leaving the constructor.
    runHandler(&TForm17::FormCreate);
}

TForm17::~TForm17()
{
    // From now on a callback's work for this window is dropped, and a callback waiting for it goes on.
    removeReceiver(this);
    // Runs after removeReceiver, so no callback work touches the window while the handles are
    // released.
    runHandler(&TForm17::FormDestroy);
}

void TForm17::runHandler(void (TForm17::*aHandler)())
{
    // Only std::exception is caught; anything else leaves the handler.
    try {
        (this->*aHandler)();
    } catch (const std::exception &e) {
        showErrorBox(this, e.what());
    }
}

void TForm17::FormCreate()
{
    FCommHandle = createCommunicationHandle();
    FCallbackHandle = createCallbackHandle();
}

void TForm17::FormDestroy()
{
    unRegisterClient(FCommHandle);
    stopPingTimer(FCommHandle);
    deleteCommunicationHandle(FCommHandle);
    deleteCallbackHandle(FCallbackHandle);
}

void TForm17::Button1Click()
{
    PStringArray list = nullptr;
    std::int32_t count = 0;
    findDevices(FCommHandle, &list, &count);
    // The list goes back to the library however filling the list box ends.
    try {
        ListBox1->clear();
        for (std::int32_t i = 0; i < count; ++i) {
            ListBox1->addItem(fromUtf8(libraryTextToUtf8((*list)[i])));
        }
    } catch (...) {
        // The list is freed on both paths, here before rethrowing and below after a normal fill.
        freeStringArray(&list, count);
        throw;
    }
    freeStringArray(&list, count);
}

void TForm17::Button2Click()
{
    const QList<QListWidgetItem *> selected = ListBox1->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // Kept as a named string so data() stays valid through setDevice.
    std::string deviceId = utf8ToAnsi(selected.first()->text().toStdString());
    char queues[] = "0";
    setDevice(FCommHandle, deviceId.data());
    // The three callbacks get this window as payload and are attached to the communication handle
    // before the client registers and pinging starts.
    setPatientsChangedCallback(FCallbackHandle, onChanged, this);
    setErrorCallback(FCallbackHandle, onError, this);
    setStateChangedCallback(FCallbackHandle, onStateChanged, this);
    setCallbackForComm(FCommHandle, FCallbackHandle);
    registerClient(FCommHandle, kClientPort, queues);
    startPingTimer(FCommHandle);
}

void TForm17::patientsChangedWork(PPacientArray &aPatients, std::int32_t &aCount)
{
    Memo1->clear();
    // getPat writes into the caller's variables, which live in the callback's capture, so they are
    // freed here with what it filled in.
    getPat(FCommHandle, &aPatients, &aCount);
    try {
        for (std::int32_t i = 0; i < aCount; ++i) {
            Memo1->appendPlainText(fromUtf8(patientLine(*(*aPatients)[i])));
        }
    } catch (...) {
        freePatients(aPatients, aCount);
        throw;
    }
    freePatients(aPatients, aCount);
}

void TForm17::appendMessage(const std::string &aLine)
{
    Memo2->appendPlainText(fromUtf8(aLine));
}

void TForm17::runCallbackWork(void *aWindow, const std::function<void()> &aWork)
{
    auto *window = static_cast<TForm17 *>(aWindow);
    // Capturing by reference relies on runOnMainThread waiting for the work; failures become Memo2
    // lines inside it, so none reaches the library's thread.
    runOnMainThread(window, [&] {
        try {
            aWork();
        } catch (const std::exception &e) {
            window->appendMessage(std::string("Error: ") + e.what());
        } catch (...) {
            window->appendMessage("Error: unknown failure");
        }
    });
}

void KELVARA_STDCALL onChanged(void *ACustomPayload)
{
    // The patient array and count start empty and are filled by getPat on the main thread; the
    // struct outlives that work because this function waits for it.
    struct {
        TForm17 *window;
        PPacientArray patients;
        std::int32_t count;
    } capture{ static_cast<TForm17 *>(ACustomPayload), nullptr, 0 };
    TForm17::runCallbackWork(
        capture.window, [&capture] { capture.window->patientsChangedWork(capture.patients, capture.count); });
}

void KELVARA_STDCALL onStateChanged(void *ACustomPayload, std::int32_t aState, double)
{
    struct {
        TForm17 *window;
        std::int32_t state;
    } capture{ static_cast<TForm17 *>(ACustomPayload), aState };
    TForm17::runCallbackWork(
        capture.window, [&capture] { capture.window->appendMessage(stateChangeLine(capture.state)); });
}

void KELVARA_STDCALL onError(void *ACustomPayload, char *AMessage)
{
    // The pointer, not a copy: the work runs before this callback returns, while the text is valid.
    struct {
        TForm17 *window;
        char *message;
    } capture{ static_cast<TForm17 *>(ACustomPayload), AMessage };
    TForm17::runCallbackWork(capture.window, [&capture] { capture.window->appendMessage(errorLine(capture.message)); });
}

} // namespace kelvara::demo
