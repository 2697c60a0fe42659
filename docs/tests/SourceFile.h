#pragma once

#include <string>

namespace kelvara::sim {

// The path of a file of the source tree, given relative to its root.
std::string SourcePath(const std::string &relative);

// The contents of a file of the source tree; a test failure when it cannot be read.
std::string ReadSourceFile(const std::string &relative);

} // namespace kelvara::sim
