#pragma once

#include <string>
#include <string_view>

namespace kelvara::sim {

// The text of a log entry as the log keeps it, and so as every view shows it (the window, GET /log,
// the --log file, standard output): one line without a control character, whoever wrote the text
// (a scenario's name, a mark, a client's data, a file's name), so that no text can forge a line of
// its own or steer a terminal. Each byte of a control character (U+0000 to U+001F, U+007F to
// U+009F), of a line or paragraph separator (U+2028, U+2029) and each byte that is not part of
// well-formed UTF-8 is written "\xHH", two upper-case hexadecimal digits: a line break becomes
// "\x0A", ESC "\x1B". Every other character stays as it is, a backslash too.
std::string escapedLogText(std::string_view text);

// Whether escapedLogText() would give `text` back unchanged.
bool isPlainLogText(std::string_view text);

} // namespace kelvara::sim
