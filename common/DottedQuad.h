#pragma once

#include <string_view>

namespace kelvara {

// Whether `text` is an IPv4 address in dotted decimal: four numbers of one to three digits, each at
// most 255, joined by dots ("127.0.0.1").
bool isDottedQuad(std::string_view text);

} // namespace kelvara
