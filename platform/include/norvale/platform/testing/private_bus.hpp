#pragma once

// Test support: a D-Bus message bus of the test's own (dbus-daemon with the session
// configuration, listening on a socket in a temporary folder), stopped and reaped when the owner
// goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform::testing {

class PrivateBus {
public:
    static constexpr const char* program = "/usr/bin/dbus-daemon";

    PrivateBus() : PrivateBus(std::filesystem::path()) {}

    // A bus listening on `socket`: a test that stops its bus and starts another on the same socket
    // shows what its clients do when their bus restarts. Empty: a socket in a folder of its own.
    explicit PrivateBus(std::filesystem::path socket) : socket_(socket.empty() ? folder_ / "bus" : std::move(socket)) {
        if (!std::filesystem::exists(program)) {
            throw std::runtime_error(std::string(program) + " is missing (scripts/setup installs dbus-daemon)");
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // It warns about resource limits it may not raise; nothing a test needs to see.
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> words = {program, "--session", "--nofork", "--nopidfile", "--print-address",
                                          "--address=unix:path=" + socket_.string()};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start dbus-daemon");
        }
        // The daemon prints its address once it listens.
        std::string line;
        char c = 0;
        pollfd entry{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&entry, 1, 10'000) > 0 && ::read(out[0], &c, 1) == 1) {
            line.push_back(c);
        }
        ::close(out[0]);
        if (line.empty() || line.back() != '\n') {
            stop();
            throw std::runtime_error("dbus-daemon gave no address");
        }
        line.pop_back();
        address_ = line;
    }

    ~PrivateBus() { stop(); }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // "unix:path=/tmp/norvale-test-.../bus,guid=..."
    const std::string& address() const { return address_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    TemporaryFolder folder_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace norvale::platform::testing
