#pragma once
// Test support: a file system that a process serves, the real thing. bindfs (a FUSE file system
// that shows one folder at another place) is mounted by root with allow_other, so that root is let
// in and asks its server, as with a parent's network or archive mount. Its server can be stopped
// (SIGSTOP), as one that no longer answers: whatever asks the mount then waits. The kernel is told
// to keep nothing it learnt for later (attributes, names), so every such question goes to the
// server. When the owner goes the server is resumed, the mount unmounted and the server collected,
// even when the test fails. Needs root and bindfs (scripts/setup installs it).
//
// A stopped server's mount holds up whatever looks at every mount of the machine (another test's
// daemon marking file systems, a df), so a test mounts it only in a mount namespace of its own:
// expectInOwnMountNamespace() runs the test's body in a child process with one.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace norvale::platform::testing {

class ServedMount {
public:
    static constexpr const char* program = "/usr/bin/bindfs";

    // Mounts `source` at `mountPoint` (both existing folders) and waits until the mount shows in
    // our table; the error says what went wrong.
    static std::expected<std::unique_ptr<ServedMount>, std::string> mount(const std::filesystem::path& source,
                                                                         const std::filesystem::path& mountPoint) {
        if (::geteuid() != 0) return std::unexpected(std::string("mounting needs root"));
        if (::access(program, X_OK) != 0) return std::unexpected(std::string("bindfs is not installed"));
        std::unique_ptr<ServedMount> served(new ServedMount(mountPoint));
        std::string name = program;
        std::string foreground = "-f";
        std::string option = "-o";
        std::string options = "allow_other,attr_timeout=0,entry_timeout=0,negative_timeout=0";
        std::string from = source.string();
        std::string at = mountPoint.string();
        char* argv[] = {name.data(), foreground.data(), option.data(), options.data(), from.data(), at.data(), nullptr};
        served->server_ = ::fork();
        if (served->server_ < 0) return std::unexpected(std::string("cannot fork"));
        if (served->server_ == 0) {
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!served->listed()) {
            int status = 0;
            if (::waitpid(served->server_, &status, WNOHANG) == served->server_) {
                served->server_ = -1;
                return std::unexpected("bindfs ended with status " + std::to_string(status));
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string("bindfs did not mount"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return served;
    }

    ~ServedMount() {
        if (server_ <= 0) return;
        resume();
        if (::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(server_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(server_, SIGKILL);
                ::waitpid(server_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ServedMount(const ServedMount&) = delete;
    ServedMount& operator=(const ServedMount&) = delete;

    pid_t server() const { return server_; }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }

    // Stops the server, as one that no longer answers; resume() lets it answer again.
    void stop() const { ::kill(server_, SIGSTOP); }
    void resume() const { ::kill(server_, SIGCONT); }

private:
    explicit ServedMount(std::filesystem::path mountPoint) : mountPoint_(std::move(mountPoint)) {}

    // Whether our table lists a FUSE mount at the mount point (its path has no spaces or escapes).
    bool listed() const {
        std::ifstream table("/proc/self/mountinfo");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            fields >> id >> parent >> device >> root >> point;
            if (point == mountPoint_.string() && line.find(" - fuse") != std::string::npos) return true;
        }
        return false;
    }

    std::filesystem::path mountPoint_;
    pid_t server_ = -1;
};

// Runs `body` in a child process with a mount namespace of its own, in which every mount is private:
// what it mounts no other process sees. The child is a fresh run of the test program (a death test
// of the "threadsafe" style), so nothing the test program learnt of our mounts before is carried
// into it. Its failures are printed by the child; the caller's test fails too when it has any.
inline void expectInOwnMountNamespace(const std::function<void()>& body) {
    const auto run = [&body] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::fprintf(stderr, "cannot have mounts of its own\n");
            ::_exit(2);
        }
        body();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << "the child failed (its failures are printed above)";
}

// Runs `task` on a thread of its own and waits at most `limit` for it; true when it finished in
// time. When it has not, `unblock` is called (resuming a stopped server, say) and the task waited
// for to its end, so that nothing outlives the call.
inline bool finishesWithin(std::chrono::milliseconds limit, const std::function<void()>& task,
                           const std::function<void()>& unblock) {
    auto done = std::async(std::launch::async, task);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    unblock();
    done.get();
    return false;
}

}  // namespace norvale::platform::testing
