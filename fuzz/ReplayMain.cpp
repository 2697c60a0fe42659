// Replays fuzz inputs without libFuzzer: every argument is a file, or a folder whose regular files
// are fed in name order, each once, to the target's LLVMFuzzerTestOneInput. A failing check aborts;
// a run that found no input fails too, so that a missing corpus folder is not a silent pass.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path &argument)
{
    if (!std::filesystem::is_directory(argument)) {
        return { argument };
    }
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(argument)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto &path : inputsOf(argv[i])) {
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "Cannot read %s\n", path.string().c_str());
                return 1;
            }
            const std::string bytes{ std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
            std::fprintf(stderr, "Replaying %s\n", path.string().c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "Replayed %zu inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
