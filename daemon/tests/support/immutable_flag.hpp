#pragma once
// Test support: makes a file or directory immutable for the length of a test, so that even root
// cannot change, fill or remove it; the way to make a root process meet a refusal. Not every file
// system (nor every container) allows it: set() tells, and the test skips.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace norvale::daemon::testing {

class ImmutableFlag {
public:
    explicit ImmutableFlag(std::filesystem::path path) : path_(std::move(path)) {}
    ~ImmutableFlag() { clear(); }
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    // True when the entry is immutable now.
    bool set() { return set_ = change(true); }
    void clear() {
        if (set_) set_ = !change(false);
    }

private:
    bool change(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path path_;
    bool set_ = false;
};

}  // namespace norvale::daemon::testing
