#pragma once
// End-to-end support: one program started by the test with its own arguments and environment
// (never through a shell), held by a pidfd from its start so that it is only ever signalled while
// it is ours. Its standard output can be read line by line through a pipe (for programs that say
// where they listen or that they are ready) or go, with its standard error, to a file the test
// shows on failure. Whatever still runs when the owner goes is killed and collected, even when the
// test fails.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::e2e {

class SpawnedProcess {
public:
    struct Options {
        std::filesystem::path program;           // an absolute path
        std::vector<std::string> arguments{};
        std::vector<std::string> environment{};  // "NAME=value" entries, the whole environment
        std::filesystem::path log{};             // standard error, and standard output unless piped
        bool pipeOutput = false;                 // standard output to readLine()
        bool holdInput = false;                  // standard input a pipe the owner holds open until it goes
    };

    // Starts the program; the error says what went wrong.
    static std::expected<std::unique_ptr<SpawnedProcess>, std::string> start(const Options& options) {
        std::unique_ptr<SpawnedProcess> process(new SpawnedProcess());
        if (auto started = process->spawn(options); !started) return std::unexpected(started.error());
        return process;
    }

    ~SpawnedProcess() {
        if (pid_ > 0 && !reaped_) {
            (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
            collect(std::chrono::seconds(60));
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (output_ >= 0) ::close(output_);
        if (input_ >= 0) ::close(input_);
    }

    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the program has ended (it may not be collected yet).
    bool ended() const {
        if (reaped_) return true;
        pollfd gone{pidfd_, POLLIN, 0};
        return ::poll(&gone, 1, 0) > 0;
    }

    // The next line of the piped standard output (without its newline), waiting at most `limit`;
    // none when no whole line came in time or the output ended first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (output_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd readable{output_, POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buffer[1024];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Waits at most `limit` for the program to end by itself and collects it. Its exit status, or
    // none when a signal ended it or it still runs (it is left running).
    std::optional<int> awaitExit(std::chrono::milliseconds limit) {
        if (!reaped_ && !collect(limit)) return std::nullopt;
        return exitStatus_;
    }

    // Sends `signalNumber` (SIGTERM unless told) and waits at most `limit` for the end. The exit
    // status, or none when a signal ended the program or it did not end in time (it is then killed).
    std::optional<int> stop(std::chrono::milliseconds limit, int signalNumber = SIGTERM) {
        if (reaped_) return exitStatus_;
        (void)::syscall(SYS_pidfd_send_signal, pidfd_, signalNumber, nullptr, 0);
        if (!collect(limit)) {
            (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
            collect(std::chrono::seconds(60));
            return std::nullopt;
        }
        return exitStatus_;
    }

private:
    SpawnedProcess() = default;

    std::expected<void, std::string> spawn(const Options& options) {
        int pipeEnds[2] = {-1, -1};
        if (options.pipeOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
        int inputEnds[2] = {-1, -1};
        if (options.holdInput && ::pipe2(inputEnds, O_CLOEXEC) != 0) {
            for (const int end : pipeEnds) {
                if (end >= 0) ::close(end);
            }
            return std::unexpected(std::string("pipe failed"));
        }
        std::vector<std::string> argv = {options.program.string()};
        argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
        std::vector<std::string> environment = options.environment;
        std::vector<char*> argp, envp;
        for (auto& argument : argv) argp.push_back(argument.data());
        argp.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string log = options.log.empty() ? std::string("/dev/null") : options.log.string();

        pid_ = ::fork();
        if (pid_ < 0) {
            for (const int end : {pipeEnds[0], pipeEnds[1], inputEnds[0], inputEnds[1]}) {
                if (end >= 0) ::close(end);
            }
            return std::unexpected(std::string("fork failed"));
        }
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec from here on.
            const int input = inputEnds[0] >= 0 ? inputEnds[0] : ::open("/dev/null", O_RDONLY);
            const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (input < 0 || errors < 0) ::_exit(125);
            ::dup2(input, STDIN_FILENO);
            ::dup2(pipeEnds[1] >= 0 ? pipeEnds[1] : errors, STDOUT_FILENO);
            ::dup2(errors, STDERR_FILENO);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
        output_ = pipeEnds[0];
        if (inputEnds[0] >= 0) ::close(inputEnds[0]);
        input_ = inputEnds[1];
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) {
            // Without a pidfd the pid could only be signalled blindly: end it now, while it is surely ours.
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            return std::unexpected(std::string("pidfd_open failed"));
        }
        return {};
    }

    // Waits at most `limit` for the end and collects the program; false when it still runs.
    bool collect(std::chrono::milliseconds limit) {
        pollfd gone{pidfd_, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&gone, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
        return true;
    }

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    int input_ = -1;  // the write end of a held standard input
    std::string pending_;
    bool reaped_ = false;
    std::optional<int> exitStatus_;
};

}  // namespace norvale::e2e
