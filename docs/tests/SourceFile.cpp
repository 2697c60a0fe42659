/*
 * Helpers that let tests find and read files of the source tree by joining a relative path to the
 * KELVARA_SOURCE_DIR root.
 */
#include "docs/tests/SourceFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kelvara::sim {

std::string SourcePath(const std::string &relative)
{
    return std::string(KELVARA_SOURCE_DIR) + "/" + relative;
}

std::string ReadSourceFile(const std::string &relative)
{
    std::ifstream file(SourcePath(relative), std::ios::binary);
    // A file that cannot be opened records a non-fatal test failure naming its path, and the read
    // below then returns empty contents.
    EXPECT_TRUE(file) << SourcePath(relative);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace kelvara::sim
