/*
 * Checks captionsThatDoNotFit on a small window with one label and one 80 px button: short
 * captions give no misfits, a long caption on both gives one report for each, and a half-width
 * label with a neighbour entry naming no label gives two reports in a fixed order.
 */
#include "common/widgets/tests/CaptionFit.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace kelvara {

namespace {

// A label with a control to its right at x 100 and a button 80 pixels wide, with the given captions.
class CaptionFitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        label = new QLabel(&window);
        label->setObjectName(QStringLiteral("Caption"));
        label->move(10, 0);
        button = new QPushButton(&window);
        button->setObjectName(QStringLiteral("Press"));
        button->setGeometry(0, 30, 80, 25);
    }

    void setCaptions(const QString &labelText, const QString &buttonText)
    {
        label->setText(labelText);
        // The label takes its text's size, so it fits itself and only the neighbour at x 100 can
        // catch it.
        label->adjustSize();
        button->setText(buttonText);
    }

    QStringList misfits() { return captionsThatDoNotFit(window, { { "Caption", 100 } }); }

    QWidget window;
    QLabel *label = nullptr;
    QPushButton *button = nullptr;
};

TEST_F(CaptionFitTest, ShortCaptionsFit)
{
    setCaptions(QStringLiteral("Jméno"), QStringLiteral("Uložit"));
    EXPECT_EQ(misfits(), QStringList());
}

TEST_F(CaptionFitTest, ReportsALabelRunningIntoItsNeighbourAndAButtonTooNarrow)
{
    const QString longText = QStringLiteral("Titul před jménem a za jménem");
    setCaptions(longText, longText);
    const QStringList found = misfits();
    ASSERT_EQ(found.size(), 2) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found.filter(QStringLiteral("Press")).value(0).contains(QStringLiteral("wider than the button")));
    EXPECT_TRUE(found.filter(QStringLiteral("Caption")).value(0).contains(QStringLiteral("past the control at x 100")));
}

TEST_F(CaptionFitTest, ReportsALabelCutShortAndANeighbourThatIsNotThere)
{
    setCaptions(QStringLiteral("Titul před jménem"), QStringLiteral("Uložit"));
    // Halving the width makes the text overflow the label itself; the neighbour entry names no
    // existing label, so no neighbour check applies and the report about it comes first.
    label->resize(label->width() / 2, label->height());
    const QStringList found = captionsThatDoNotFit(window, { { "Missing", 100 } });
    ASSERT_EQ(found.size(), 2) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(found.value(0), QStringLiteral("no label Missing"));
    EXPECT_TRUE(found.value(1).contains(QStringLiteral("does not fit the label")));
}

} // namespace

} // namespace kelvara
