/*
 * Runs an external program with posix_spawnp, taking its standard input from /dev/null and
 * capturing its standard output and error in temporary files. It polls waitpid until the program
 * ends or a deadline passes, and kills it on overrun. Afterwards both files are read back. The
 * output is returned, and the errors go into the exception message when success was required and
 * did not happen.
 */
#include "CommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace kelvara::sim {

namespace {

std::string contentsOf(std::FILE *file)
{
    std::string text;
    // The child's writes moved the shared file offset to the end, so the stream is rewound before
    // it is read.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t read = 0; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, read);
    }
    return text;
}

} // namespace

std::string runCommand(const std::vector<std::string> &arguments, bool mayFail, std::chrono::milliseconds limit)
{
    // Temporary files rather than pipes: the output of a command is small, and nothing can block.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        throw std::runtime_error("no temporary file for a command's output");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // In the child, descriptors 1 and 2 become copies of the temporary files, so the command
    // writes straight into them.
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        // The pointers stay valid while `arguments` lives, which covers the whole spawn.
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::ostringstream command;
    for (const std::string &argument : arguments) {
        command << (command.tellp() > 0 ? " " : "") << argument;
    }
    if (spawned != 0) {
        std::fclose(out);
        std::fclose(err);
        throw std::runtime_error("cannot run " + command.str());
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    // Polls every 2 ms with WNOHANG; under the default 20 s limit that is at most about 10,000
    // polls.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A killed command is still reaped with a blocking waitpid, so no zombie is left behind.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string output = contentsOf(out);
    const std::string errors = contentsOf(err);
    std::fclose(out);
    std::fclose(err);
    // A timeout, a death by signal and a non-zero exit status all count as failure.
    if (!mayFail && (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        throw std::runtime_error(
            command.str() + (ended ? " failed" : " took too long") + (errors.empty() ? "" : ": " + errors));
    }
    return output;
}

} // namespace kelvara::sim
