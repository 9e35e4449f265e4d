#pragma once
// End-to-end support: a mount namespace of the test's own, for a test that mounts a file system a
// process serves and stops its server, which would hold up whatever looks at every mount of the
// machine (another test's daemon among them).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <expected>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace norvale::e2e {

// The calling thread, and every process it starts from now on, in a mount namespace of its own in
// which every mount is private: a mount made meanwhile shows to the daemon and the child's programs
// this test starts, and to no other process of the machine (a stopped server's mount would hold up
// whatever looks at every mount, a test beside this one among them). The thread goes back to the
// machine's mounts when it goes.
class OwnMountNamespace {
public:
    static std::expected<std::unique_ptr<OwnMountNamespace>, std::string> enter() {
        const int machine = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (machine < 0) return std::unexpected(std::string("cannot open this thread's mount namespace"));
        auto entered = std::unique_ptr<OwnMountNamespace>(new OwnMountNamespace(machine));
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::unexpected(std::string("cannot have mounts of its own"));
        }
        return entered;
    }
    ~OwnMountNamespace() {
        if (::setns(machine_, CLONE_NEWNS) != 0) ADD_FAILURE() << "cannot go back to the machine's mounts";
        ::close(machine_);
    }
    OwnMountNamespace(const OwnMountNamespace&) = delete;
    OwnMountNamespace& operator=(const OwnMountNamespace&) = delete;

private:
    explicit OwnMountNamespace(int machine) : machine_(machine) {}
    const int machine_;
};

}  // namespace norvale::e2e
