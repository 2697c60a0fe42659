#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class QWidget;

namespace kelvara {

// The x at which the control right of a label begins: the label's text must end before it.
struct RightNeighbour {
    const char *label;
    int left;
};

// Every label and push button of `window` whose caption does not fit its control, as the control's
// font measures it, each with the reason; empty when all fit. A button's caption must lie within the
// style's contents rectangle (inside the frame and its margins), a label's within the label and,
// for the labels that `neighbours` names, end at or before the neighbour's left edge.
QStringList captionsThatDoNotFit(const QWidget &window, const std::vector<RightNeighbour> &neighbours);

// While it lives, windows are made as on a machine with Debian's Tahoma file or on one without it;
// afterwards the program's own file is registered again.
class TahomaFileChoice
{
public:
    explicit TahomaFileChoice(bool withTahomaFile);
    ~TahomaFileChoice();

    TahomaFileChoice(const TahomaFileChoice &) = delete;
    TahomaFileChoice &operator=(const TahomaFileChoice &) = delete;
};

// Names the cases of a test run with and without the Tahoma file.
std::string tahomaFileCaseName(const ::testing::TestParamInfo<bool> &info);

} // namespace kelvara
