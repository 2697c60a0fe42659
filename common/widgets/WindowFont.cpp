#include "common/widgets/WindowFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

namespace kelvara {

const QString WindowFont::kTahomaFile = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");

namespace {

const QString kTahoma = QStringLiteral("Tahoma");
constexpr int kPointSize = 8;

// A Czech sentence, accents and all like the captions, and its width in Tahoma in ems (the sum of
// the font's advances): the measure by which the fallback is narrowed to Tahoma's width.
const QString kSample = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy");
constexpr qreal kTahomaSampleEms = 16.791;

struct Registration {
    QString file = WindowFont::kTahomaFile;
    bool tried = false;
    int id = -1;
};

Registration &registration()
{
    static Registration instance;
    return instance;
}

void registerTahomaOnce()
{
    Registration &state = registration();
    if (state.tried) {
        return;
    }
    state.tried = true;
    if (!QFontDatabase::hasFamily(kTahoma) && !state.file.isEmpty() && QFile::exists(state.file)) {
        state.id = QFontDatabase::addApplicationFont(state.file);
    }
}

qreal sampleWidth(const QFont &font)
{
    return QFontMetricsF(font).horizontalAdvance(kSample);
}

// The system's sans font, condensed until the sample is no wider than in Tahoma. Stretching gives
// the family's own condensed face where it has one and scales the glyphs otherwise; the step after
// the first estimate is one percent, as faces and hinting do not scale linearly.
void narrowToTahomaWidth(QFont &font)
{
    font.setStretch(QFont::Unstretched);
    const qreal target = kTahomaSampleEms * QFontInfo(font).pixelSize();
    const qreal width = sampleWidth(font);
    if (width <= target) {
        return;
    }
    int stretch = static_cast<int>(static_cast<int>(QFont::Unstretched) * target / width);
    font.setStretch(stretch);
    while (stretch > QFont::UltraCondensed && sampleWidth(font) > target) {
        font.setStretch(--stretch);
    }
}

} // namespace

QFont WindowFont::font()
{
    registerTahomaOnce();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(kPointSize);
    if (QFontDatabase::hasFamily(kTahoma)) {
        font.setFamilies({ kTahoma });
    } else {
        // Tahoma still comes first: the font names the one that the controls were laid out for.
        font.setFamilies({ kTahoma, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() });
        narrowToTahomaWidth(font);
    }
    return font;
}

void WindowFont::setTahomaFile(const QString &file)
{
    Registration &state = registration();
    if (state.id >= 0) {
        QFontDatabase::removeApplicationFont(state.id);
    }
    state = Registration{ file };
}

} // namespace kelvara
