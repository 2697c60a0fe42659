/*
 * Pairs a digits-only validator with a key filter on a line edit; both are parented to the edit,
 * so they are deleted with it.
 */
#include "window/DigitsOnlyKeyFilter.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace kelvara::sim {

void DigitsOnlyKeyFilter::install(QLineEdit *edit)
{
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), edit));
    edit->installEventFilter(new DigitsOnlyKeyFilter(edit));
}

bool DigitsOnlyKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto text = static_cast<QKeyEvent *>(event)->text();
        // Backspace, arrows and Ctrl shortcuts carry no printable text and pass. A key whose text
        // holds '-' or 'a' is refused by returning true.
        const bool refused
            = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isPrint() && (c < u'0' || c > u'9'); });
        if (refused) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kelvara::sim
