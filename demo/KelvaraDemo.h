#pragma once

#include "KelvaraTypes.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kelvara::demo {

// The demo's window: searches for devices, registers with the selected one and shows what the
// library reports through its callbacks. Every handler, every library call and all callback work
// run on the main thread. A loader failure in a handler ends that handler and is shown in the
// error box; it never leaves the handler.
class TForm17 : public QWidget
{
public:
    explicit TForm17(QWidget *parent = nullptr);
    ~TForm17() override;

    QLabel *Label1;
    QLabel *Pacienti;
    QLabel *Zpravy;
    QListWidget *ListBox1;
    QPushButton *Button1;
    QPushButton *Button2;
    QPlainTextEdit *Memo1;
    QPlainTextEdit *Memo2;

private:
    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void Button2Click();

    // Runs a handler and shows what it throws in the error box.
    void runHandler(void (TForm17::*aHandler)());

    // The work of the callbacks, on the main thread.
    void patientsChangedWork(PPacientArray &aPatients, std::int32_t &aCount);
    void appendMessage(const std::string &aLine);
    // Callable on any thread, with the window a callback was given (which may be gone): runs the
    // work on the main thread and waits for it; for a window that is gone, or goes meanwhile, the
    // work is dropped. A failure in the work is shown in Memo2 as an "Error: " line and never
    // reaches the calling thread.
    static void runCallbackWork(void *aWindow, const std::function<void()> &aWork);

    friend void KELVARA_STDCALL onChanged(void *ACustomPayload);
    friend void KELVARA_STDCALL onStateChanged(void *ACustomPayload, std::int32_t aState, double aUntil);
    friend void KELVARA_STDCALL onError(void *ACustomPayload, char *AMessage);

    // Made by FormCreate; null when the library could not make it.
    void *FCommHandle = nullptr;
    void *FCallbackHandle = nullptr;
};

// The library's callbacks, registered with their window as ACustomPayload. Called on any thread;
// each returns once the main thread has done its work.
void KELVARA_STDCALL onChanged(void *ACustomPayload);
void KELVARA_STDCALL onStateChanged(void *ACustomPayload, std::int32_t aState, double aUntil);
void KELVARA_STDCALL onError(void *ACustomPayload, char *AMessage);

// The program's one window.
extern TForm17 *Form17;

} // namespace kelvara::demo
