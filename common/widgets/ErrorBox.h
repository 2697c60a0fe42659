#pragma once

#include <QString>

#include <string>

class QWidget;

namespace kelvara {

// The message as the standard error box shows it: a full stop is appended when the last character's
// code is greater than that of the full stop (so "chyba" gets one and "chyba." or "chyba!" do not).
QString errorBoxText(const std::string &message);

// Shows an error in the standard error box (error icon, the program's name as caption, one OK
// button) and returns when the operator has closed it. Main thread only.
void showErrorBox(QWidget *parent, const std::string &message);

} // namespace kelvara
