#pragma once

#include "common/JsonValue.h"

#include <string>

namespace kelvara {

// The compact text form of every reply, notification and discovery answer: no white space, members
// in the order they were added. Strings escape exactly what JSON requires: the double quote and the
// backslash (a backslash before them), LF, CR, tab, backspace and form feed as \n, \r, \t, \b, \f,
// and every other character below U+0020 as \u00XX with lower-case hex digits. Every other
// character, the solidus and everything above U+007F included, is written as it is, so a text
// without those characters keeps its exact bytes.
std::string toCompactText(const JsonValue &value);

} // namespace kelvara
