#pragma once

#include <QFont>
#include <QString>

namespace kelvara {

// The font of the programs' windows. Their controls were laid out for Tahoma at 8 points: the
// windows take Tahoma where it can be had, and otherwise the system's sans font narrowed to Tahoma's
// width, so that every caption still fits its control.
//
// Main thread only, once the application object exists (the font database belongs to it).
class WindowFont
{
public:
    // Debian's fonts-wine installs Tahoma here, outside the folders that the system's font
    // configuration searches, so that no program finds it unless told.
    static const QString kTahomaFile;

    // The windows' font. The first call in a process registers the Tahoma file for the process
    // when the system has no Tahoma of its own.
    static QFont font();

    // Makes `file` the one that font() registers where the system lacks Tahoma, and removes the one
    // registered before; an empty name registers none. Windows made afterwards see the fonts as on a
    // machine with that file, or without one.
    static void setTahomaFile(const QString &file);
};

} // namespace kelvara
