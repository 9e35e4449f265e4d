#include "diagnostics/em_transaction_log_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "norvale/contracts/em_transaction_log_contract.hpp"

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
void readBack(const platform::FileSystem& files, Report& report, int fd) {
    const auto info = files.status(fd);
    if (!info) return;
    report.mode = octal(info->st_mode);
    report.ownerUid = static_cast<std::int64_t>(info->st_uid);
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& dataRoot) {
    return contracts::EmTransactionLogContract::primaryDirectory(dataRoot.string());
}

Report prepare(const platform::FileSystem& files, const std::filesystem::path& dataRoot) {
    Report report;
    const std::filesystem::path directory = path(dataRoot);
    report.path = directory.string();
    const std::filesystem::path parent = directory.parent_path();

    bool created = false;
    mode_t previous = 0;
    if (const auto found = files.linkStatus(directory)) {
        previous = found->st_mode;
        report.previousMode = octal(found->st_mode);
        if (S_ISLNK(found->st_mode)) return failed(std::move(report), "path is a symlink");
        if (!S_ISDIR(found->st_mode)) return failed(std::move(report), "path is not a directory");
    } else if (!files.linkStatus(parent)) {
        if (const auto error = files.createFolders(parent, parentMode)) {
            return failed(std::move(report), "create failed: " + error.message());
        }
    }
    // Root acts only below a real folder of its own.
    if (const auto trusted = platform::openTrustedFolder(files, parent); !trusted) {
        if (trusted.error() == std::errc::not_a_directory) {
            return failed(std::move(report), "create failed: " + trusted.error().message());
        }
        return failed(std::move(report), "untrusted parent " + parent.string() + ": " + trusted.error().message());
    }
    if (report.previousMode.empty()) {
        if (const auto error = files.createFolder(directory, 0700)) {
            return failed(std::move(report), "create failed: " + error.message());
        }
        created = true;
    }

    auto fd = files.openFolder(directory);
    if (!fd) {
        // Something replaced the directory since it was looked at.
        const std::error_code error = fd.error();
        if (error == std::errc::too_many_symbolic_link_levels) return failed(std::move(report), "path is a symlink");
        if (error == std::errc::not_a_directory) return failed(std::move(report), "path is not a directory");
        return failed(std::move(report), "open failed: errno " + std::to_string(error.value()));
    }

    if (const auto error = files.changeMode(fd->get(), mode)) {
        readBack(files, report, fd->get());
        return failed(std::move(report), "chmod " + octal(mode) + " failed: errno " + std::to_string(error.value()));
    }
    if (::geteuid() == 0) {
        if (const auto error = files.changeOwner(fd->get(), 0, 0)) {
            readBack(files, report, fd->get());
            return failed(std::move(report), "chown root:wheel failed: errno " + std::to_string(error.value()));
        }
    }

    readBack(files, report, fd->get());
    if (created) report.outcome = "created";
    else report.outcome = (previous & 07777) == mode ? "already_correct" : "repaired";
    return report;
}

}  // namespace norvale::daemon::EmTransactionLogDirectory
