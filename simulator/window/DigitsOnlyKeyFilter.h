#pragma once

#include <QObject>

class QLineEdit;

namespace kelvara::sim {

// Makes a line edit take only digit keys when typed into, whatever it holds: the program may still
// put any text into it (a queue id of -1), and typing next to such text must not let letters in.
// Key presses that carry a printable non-digit character are dropped; editing and shortcut keys
// pass. A validator on the edit also keeps pasted non-digits out of text that is all digits.
class DigitsOnlyKeyFilter : public QObject
{
public:
    // Installs the filter and the validator on `edit`, which owns both.
    static void install(QLineEdit *edit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace kelvara::sim
