#pragma once
// A wake-up signal without data between the root daemon and the session agents, made of a file.
//
// The poster rewrites one byte of the file "<folder>/<name>"; the observer watches the folder with
// inotify and becomes readable when that name is written, touched, created or moved into place.
// Watching the folder rather than the file lets an observer start before the first post. Several
// posts close together may reach an observer as one wake: a wake says "look now", never "how many".

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// The folder that holds the wake file of a companion socket: the socket's own folder, so whatever
// moves the socket moves the wake file with it.
std::filesystem::path wakeFolderForSocket(const std::filesystem::path& socketPath);

// Something that can wake every observer of one name. Safe to call from any thread.
class WakeNotificationPosting {
public:
    virtual ~WakeNotificationPosting() = default;
    virtual std::expected<void, std::error_code> post() = 0;
};

class FileWakeNotificationPoster final : public WakeNotificationPosting {
public:
    FileWakeNotificationPoster(std::filesystem::path folder, std::string name);

    // Opens the file without following a link and without blocking (a planted link or FIFO is
    // refused, never followed or waited on), creating it with mode 0644 when absent, and writes one
    // byte at offset 0, so the file never grows. Anything but a regular file fails with
    // invalid_argument; a link fails as the system reports it (too_many_symbolic_link_levels).
    std::expected<void, std::error_code> post() override;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class WakeNotificationObserver {
public:
    // Starts watching `folder` for `name`. Fails with the system's error when the folder cannot be
    // watched (absent, not a folder, not readable).
    static std::expected<WakeNotificationObserver, std::error_code> open(const std::filesystem::path& folder,
                                                                         std::string name);

    // Readable (poll/epoll) while a wake may be pending; never blocks when read by drain().
    int descriptor() const { return fd_.get(); }

    // Takes every pending event without blocking. True when at least one was a wake for the name.
    // Fails with no_such_file_or_directory once the folder is gone (the watch has ended; open a new
    // observer), or with the system's error when reading fails.
    std::expected<bool, std::error_code> drain();

private:
    WakeNotificationObserver(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

    UniqueFd fd_;
    std::string name_;
};

}  // namespace norvale::platform
