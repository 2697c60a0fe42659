#pragma once

#include <QString>

namespace kelvara::sim {

class TForm17;

// Pictures of the window for the documentation (scripts/screenshots.sh): a few seconds after the
// window shows, it saves window.png, then opens the log's find box, filter and the About window and
// every entry of the Tools menu, saving each as a PNG into the folder, and ends the event loop.
// Asked for by the environment variable KELVARA_SCREENSHOTS naming the folder.
class WindowScreenshots
{
public:
    // The folder asked for, or empty.
    static QString requestedFolder();

    // Takes the pictures once the event loop runs; the names of the files written go to standard
    // output, one a line.
    static void takeLater(TForm17 &window, const QString &folder);
};

} // namespace kelvara::sim
