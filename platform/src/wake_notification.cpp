#include "norvale/platform/wake_notification.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvale::platform {

namespace {

constexpr mode_t kWakeFileMode = 0644;
constexpr char kWakeByte = '1';

std::error_code lastError() { return {errno, std::generic_category()}; }

// Opens the wake file for writing, creating it when absent. A link in the last component is never
// followed and a FIFO never waited on.
std::expected<UniqueFd, std::error_code> openWakeFile(const std::filesystem::path& path) {
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd created(::open(path.c_str(), flags | O_CREAT | O_EXCL, kWakeFileMode));
    if (created) {
        // The process's umask may have taken bits away; the agents of every user must be able to
        // read what they watch, so the mode is set exactly, once, on the file just made.
        struct stat info {};
        if (::fstat(created.get(), &info) != 0) return std::unexpected(lastError());
        if ((info.st_mode & 07777) != kWakeFileMode && ::fchmod(created.get(), kWakeFileMode) != 0) {
            return std::unexpected(lastError());
        }
        return created;
    }
    if (errno != EEXIST) return std::unexpected(lastError());
    UniqueFd existing(::open(path.c_str(), flags));
    if (!existing) return std::unexpected(lastError());
    return existing;
}

}  // namespace

std::filesystem::path wakeFolderForSocket(const std::filesystem::path& socketPath) {
    const auto folder = socketPath.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

FileWakeNotificationPoster::FileWakeNotificationPoster(std::filesystem::path folder, std::string name)
    : path_(std::move(folder) / std::move(name)) {}

std::expected<void, std::error_code> FileWakeNotificationPoster::post() {
    auto file = openWakeFile(path_);
    if (!file) return std::unexpected(file.error());
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return std::unexpected(lastError());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::pwrite(file->get(), &kWakeByte, 1, 0) != 1) return std::unexpected(lastError());
    // Closing the written file is what the observers see (IN_CLOSE_WRITE).
    if (::close(file->release()) != 0) return std::unexpected(lastError());
    return {};
}

std::expected<WakeNotificationObserver, std::error_code> WakeNotificationObserver::open(
    const std::filesystem::path& folder, std::string name) {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return std::unexpected(lastError());
    constexpr std::uint32_t kWakeEvents = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
    if (::inotify_add_watch(fd.get(), folder.c_str(), kWakeEvents) < 0) return std::unexpected(lastError());
    return WakeNotificationObserver(std::move(fd), std::move(name));
}

std::expected<bool, std::error_code> WakeNotificationObserver::drain() {
    bool woken = false;
    bool watchEnded = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            return std::unexpected(lastError());
        }
        if (got == 0) break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if ((event->mask & IN_IGNORED) != 0) watchEnded = true;
            // Events were lost: one of them may have been a wake.
            if ((event->mask & IN_Q_OVERFLOW) != 0) woken = true;
            if (event->len > 0 && name_ == event->name) woken = true;
        }
    }
    if (watchEnded) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return woken;
}

}  // namespace norvale::platform
