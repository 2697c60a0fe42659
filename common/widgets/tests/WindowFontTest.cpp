#include "common/widgets/WindowFont.h"
#include "common/widgets/tests/CaptionFit.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <vector>

namespace kelvara {

namespace {

// The widest captions of the windows.
const std::vector<QString> kCaptions = { QStringLiteral("Titul před jménem"), QStringLiteral("Nastavit zarizeni"),
    QStringLiteral("Stav zarizeni:"), QStringLiteral("Nalezená zařízení") };

std::vector<qreal> captionWidths(const QFont &font)
{
    std::vector<qreal> widths;
    for (const QString &caption : kCaptions) {
        widths.push_back(QFontMetricsF(font).horizontalAdvance(caption));
    }
    return widths;
}

TEST(WindowFont, IsTahomaFromTheFileAndOtherwiseASansFontAsWideAsTahoma)
{
    if (!QFile::exists(WindowFont::kTahomaFile)) {
        GTEST_SKIP() << "fonts-wine is not installed";
    }
    std::vector<qreal> tahoma;
    {
        TahomaFileChoice choice(true);
        const QFont font = WindowFont::font();
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(font.pointSize(), 8);
        tahoma = captionWidths(font);
    }
    {
        TahomaFileChoice choice(false);
        const QFont font = WindowFont::font();
        EXPECT_NE(QFontInfo(font).family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(font.pointSize(), 8);
        const std::vector<qreal> fallback = captionWidths(font);
        for (std::size_t i = 0; i < kCaptions.size(); ++i) {
            SCOPED_TRACE(kCaptions[i].toStdString());
            // Narrowed to Tahoma's width, give or take the two faces' different proportions, and
            // no narrower than that needs.
            EXPECT_LE(fallback[i], tahoma[i] * 1.03);
            EXPECT_GE(fallback[i], tahoma[i] * 0.93);
        }
    }
    EXPECT_EQ(QFontInfo(WindowFont::font()).family(), QStringLiteral("Tahoma")) << "registered again";
}

// A machine without the file, or with the file named somewhere it is not: no Tahoma, and the
// fallback is 8 points.
TEST(WindowFont, WithoutTheFileFallsBackToAnotherFontAt8Points)
{
    for (const QString &file : { QString(), QStringLiteral("/nonexistent/tahoma.ttf") }) {
        SCOPED_TRACE(file.toStdString());
        WindowFont::setTahomaFile(file);
        const QFont font = WindowFont::font();
        EXPECT_NE(QFontInfo(font).family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(font.pointSize(), 8);
        EXPECT_EQ(font.families().value(0), QStringLiteral("Tahoma")) << "the layout's font is still named first";
    }
    WindowFont::setTahomaFile(WindowFont::kTahomaFile);
}

} // namespace

} // namespace kelvara
