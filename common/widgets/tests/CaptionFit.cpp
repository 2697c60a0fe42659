/*
 * Finds captions that overflow their controls in a finished window and lets tests choose whether
 * the Tahoma file is registered. captionsThatDoNotFit first reports neighbour entries that name no
 * label, then checks each push button and then each label, appending one line per misfit; an empty
 * list means everything fits. TahomaFileChoice sets the file through WindowFont::setTahomaFile on
 * construction and restores the default file on destruction, so windows made during its lifetime
 * see the chosen font setup.
 */
#include "common/widgets/tests/CaptionFit.h"

#include "common/widgets/WindowFont.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace kelvara {

namespace {

QString describe(const QWidget &control, const QString &caption, int width)
{
    return QStringLiteral("%1 \"%2\" (%3 px)").arg(control.objectName(), caption).arg(width);
}

void checkButton(const QPushButton &button, QStringList &misfits)
{
    // The option is filled as the button fills it for painting, default features included, so the
    // style returns the same contents rectangle the caption is drawn into.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.autoDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    if (button.isDefault()) {
        option.features |= QStyleOptionButton::DefaultButton;
    }
    const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    const int width = button.fontMetrics().horizontalAdvance(button.text());
    if (width > contents.width()) {
        misfits << describe(button, button.text(), width)
                + QStringLiteral(" is wider than the button's %1 px inside its frame").arg(contents.width());
    }
}

void checkLabel(const QLabel &label, const std::vector<RightNeighbour> &neighbours, QStringList &misfits)
{
    const QFontMetrics metrics = label.fontMetrics();
    const int width = metrics.horizontalAdvance(label.text());
    const QRect inside = label.contentsRect();
    if (width > inside.width() || metrics.height() > inside.height()) {
        misfits << describe(label, label.text(), width)
                + QStringLiteral(" does not fit the label's %1 x %2 px").arg(inside.width()).arg(inside.height());
    }
    // Where the text ends in the parent's coordinates: a label at x 10 with no left margin and
    // text 95 px wide ends at 105, past a neighbour at x 100.
    const int end = label.x() + inside.left() + width;
    for (const RightNeighbour &neighbour : neighbours) {
        if (label.objectName() == QLatin1String(neighbour.label) && end > neighbour.left) {
            misfits << describe(label, label.text(), width)
                    + QStringLiteral(" ends at x %1, past the control at x %2").arg(end).arg(neighbour.left);
        }
    }
}

} // namespace

QStringList captionsThatDoNotFit(const QWidget &window, const std::vector<RightNeighbour> &neighbours)
{
    QStringList misfits;
    // Missing labels are listed before any control is checked, so those reports come first in the
    // result.
    for (const RightNeighbour &neighbour : neighbours) {
        if (window.findChild<QLabel *>(QLatin1String(neighbour.label)) == nullptr) {
            misfits << QStringLiteral("no label %1").arg(QLatin1String(neighbour.label));
        }
    }
    for (const QPushButton *button : window.findChildren<QPushButton *>()) {
        checkButton(*button, misfits);
    }
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        checkLabel(*label, neighbours, misfits);
    }
    return misfits;
}

TahomaFileChoice::TahomaFileChoice(bool withTahomaFile)
{
    WindowFont::setTahomaFile(withTahomaFile ? WindowFont::kTahomaFile : QString());
}

TahomaFileChoice::~TahomaFileChoice()
{
    WindowFont::setTahomaFile(WindowFont::kTahomaFile);
}

std::string tahomaFileCaseName(const ::testing::TestParamInfo<bool> &info)
{
    return info.param ? "WithTahomaFile" : "WithoutTahomaFile";
}

} // namespace kelvara
