#include "launch/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kelvara::sim {

OutputFile::OutputFile(std::string path)
    : m_path(std::move(path))
{
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_file(std::exchange(other.m_file, nullptr))
    , m_created(std::exchange(other.m_created, false))
{
}

OutputFile::~OutputFile()
{
    if (m_file == nullptr) {
        return;
    }
    std::fclose(m_file);
    if (m_created) {
        std::remove(m_path.c_str());
    }
}

std::FILE *OutputFile::release()
{
    return std::exchange(m_file, nullptr);
}

std::optional<std::string> OutputFile::open()
{
    std::error_code ignored;
    const bool existed = std::filesystem::exists(m_path, ignored);
    m_file = std::fopen(m_path.c_str(), "a");
    if (m_file == nullptr) {
        return m_path + ": cannot be written: " + std::strerror(errno);
    }
    m_created = !existed;
    return std::nullopt;
}

std::optional<std::string> OutputFile::empty()
{
    m_file = std::freopen(m_path.c_str(), "w", m_file);
    if (m_file == nullptr) {
        const std::string fault = m_path + ": cannot be written: " + std::strerror(errno);
        if (m_created) {
            std::remove(m_path.c_str());
        }
        return fault;
    }
    return std::nullopt;
}

std::optional<std::string> openOutputFiles(std::vector<OutputFile> &files)
{
    for (OutputFile &file : files) {
        if (auto fault = file.open()) {
            return fault;
        }
    }
    for (OutputFile &file : files) {
        if (auto fault = file.empty()) {
            return fault;
        }
    }
    return std::nullopt;
}

} // namespace kelvara::sim
