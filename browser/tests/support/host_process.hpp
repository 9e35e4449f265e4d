#pragma once
// Test support: the built native host run as a browser would run it, with pipes for its standard
// input and output and the environment the test gives. Killed and reaped when the owner goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norvale/platform/testing/spawned_process.hpp"
#include "support/pipe_pair.hpp"

extern char** environ;

namespace norvale::browser::testing {

// This process's environment with `overrides` set over it.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!overrides.contains(text.substr(0, text.find('=')))) out.push_back(text);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

class HostProcess {
public:
    HostProcess(std::vector<std::string> arguments, std::vector<std::string> environment) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input_.readEnd.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_.writeEnd.get(), STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
        // Only the child keeps its ends.
        input_.readEnd.reset();
        output_.writeEnd.reset();
    }
    ~HostProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Writes to the host's standard input.
    bool write(std::string_view bytes) const { return input_.put(bytes); }
    // Closes the host's standard input, as a browser closing the port does.
    void closeInput() { input_.writeEnd.reset(); }
    // Exactly `count` bytes of the host's standard output (fewer when it ends first).
    std::string read(std::size_t count) const { return output_.take(count); }
    // The rest of the host's standard output, up to its end.
    std::string readToEnd() {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(output_.readEnd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The exit status once the host has ended (bounded wait); none when it did not end or was killed.
    std::optional<int> exitStatus() {
        if (!status_) {
            platform::testing::SpawnedProcess::awaitCondition([&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = status;
                return true;
            });
        }
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    pid_t pid() const { return pid_; }
    // The descriptors of the host's standard input (to write) and output (to read).
    int inputFd() const { return input_.writeEnd.get(); }
    int outputFd() const { return output_.readEnd.get(); }

private:
    PipePair input_;
    PipePair output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace norvale::browser::testing
