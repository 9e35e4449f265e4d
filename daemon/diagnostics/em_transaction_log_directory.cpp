#include "diagnostics/em_transaction_log_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvale/contracts/em_transaction_log_contract.hpp"
#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::daemon::EmTransactionLogDirectory {
namespace {

// The parents made along the way ("logs" by default) are the diagnostic log's directory: searchable
// by the agents on their way to "logs/em", listable by root only.
constexpr mode_t parentMode = 0711;

std::string octal(mode_t bits) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(bits & 07777));
    return text;
}

Report failed(Report report, std::string error) {
    report.outcome = "failed";
    report.error = std::move(error);
    return report;
}

// Fills the mode and owner after the step from the open directory, or leaves them empty and absent.
void readBack(Report& report, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    report.mode = octal(info.st_mode);
    report.ownerUid = static_cast<std::int64_t>(info.st_uid);
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& dataRoot) {
    return contracts::EmTransactionLogContract::primaryDirectory(dataRoot.string());
}

Report prepare(const std::filesystem::path& dataRoot) {
    Report report;
    const std::filesystem::path directory = path(dataRoot);
    report.path = directory.string();

    bool created = false;
    struct stat found {};
    if (::lstat(directory.c_str(), &found) == 0) {
        report.previousMode = octal(found.st_mode);
        if (S_ISLNK(found.st_mode)) return failed(std::move(report), "path is a symlink");
        if (!S_ISDIR(found.st_mode)) return failed(std::move(report), "path is not a directory");
    } else {
        if (const auto error = platform::createDirectoryTree(directory.parent_path(), parentMode)) {
            return failed(std::move(report), "create failed: " + error.message());
        }
        if (::mkdir(directory.c_str(), 0700) != 0) {
            return failed(std::move(report), "create failed: " + std::string(std::strerror(errno)));
        }
        created = true;
    }

    platform::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Something replaced the directory since it was looked at.
        const int error = errno;
        if (error == ELOOP) return failed(std::move(report), "path is a symlink");
        if (error == ENOTDIR) return failed(std::move(report), "path is not a directory");
        return failed(std::move(report), "open failed: errno " + std::to_string(error));
    }

    if (::fchmod(fd.get(), mode) != 0) {
        const int error = errno;
        readBack(report, fd.get());
        return failed(std::move(report), "chmod " + octal(mode) + " failed: errno " + std::to_string(error));
    }
    if (::geteuid() == 0 && ::fchown(fd.get(), 0, 0) != 0) {
        const int error = errno;
        readBack(report, fd.get());
        return failed(std::move(report), "chown root:wheel failed: errno " + std::to_string(error));
    }

    readBack(report, fd.get());
    if (created) report.outcome = "created";
    else report.outcome = (found.st_mode & 07777) == mode ? "already_correct" : "repaired";
    return report;
}

}  // namespace norvale::daemon::EmTransactionLogDirectory
