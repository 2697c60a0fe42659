#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <chrono>
#include <vector>

namespace kelvara::testing {

// While it lives, notes and closes every message box that the program shows, as an operator would
// (its first button), so that no box is left waiting for one. Lives on the thread of the windows.
class ErrorBoxWatcher
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ErrorBoxWatcher();

    // Serves events until a box has been closed, for at most `limit`; whether one has.
    bool waitForBox(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Every box closed so far, in the order they came.
    const std::vector<Box> &boxes() const { return m_boxes; }

private:
    void closeOpenBoxes();

    QTimer m_timer;
    std::vector<Box> m_boxes;
};

} // namespace kelvara::testing
