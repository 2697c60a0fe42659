#pragma once

#include <string>

class QWidget;

// The program's standard error box: the message (UTF-8) with the full stop rule of errorBoxText,
// the program's name as caption and an error icon. Modal; returns when the user closes it.
void showErrorBox(QWidget *parent, const std::string &message);
