#include "state/state_directory_security_initializer.hpp"

#include <sys/stat.h>

#include "diagnostics/log_categories.hpp"
#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/entry_handle.hpp"

namespace norvale::daemon {
namespace {

using Report = StateDirectorySecurityInitializer::Report;

constexpr uid_t rootUid = 0;
constexpr gid_t rootGid = 0;  // "wheel" where the group has that name
// The data root and the state directory are made only through folders no other user can change.
constexpr auto ownFolders = platform::ExistingFolders::ownedByUs;

void readBack(Report& report, const platform::EntryHandle& state) {
    const auto info = state.status();
    if (!info) return;
    report.mode = platform::modeText(info->st_mode);
    report.ownerUid = static_cast<std::int64_t>(info->st_uid);
}

// Sets the data root to 0755 (and root's when `isRoot`), unless it is a link, which is left to
// whoever placed it. The results are not examined: only the state directory decides the outcome.
void loosenDataRoot(const std::filesystem::path& dataRoot, bool isRoot) {
    const auto root = platform::EntryHandle::open(dataRoot);
    if (!root) return;
    const auto info = root->status();
    if (!info || !S_ISDIR(info->st_mode)) return;
    (void)root->changeMode(StateDirectorySecurityInitializer::dataRootMode);
    if (isRoot) (void)root->changeOwner(rootUid, rootGid);
}

}  // namespace

StateDirectorySecurityInitializer::StateDirectorySecurityInitializer(platform::LogSink* logSink)
    : logger_(daemonLogger(LogCategory::stateSecurity, logSink)) {}

Report StateDirectorySecurityInitializer::secure(const DaemonPaths& paths, bool isRoot) const {
    const std::filesystem::path& state = paths.stateDirectory;
    Report report{.path = state.string()};
    const auto fail = [&](std::string message) {
        report.outcome = "failed";
        report.error = message;
        logger_.error(message);
        return report;
    };

    struct stat found {};
    if (::stat(paths.dataRoot.c_str(), &found) != 0) {
        if (const auto made = platform::createDirectoryTree(paths.dataRoot, dataRootMode, ownFolders); !made) {
            return fail("failed to create data root: " + made.error().message);
        }
    }
    loosenDataRoot(paths.dataRoot, isRoot);

    bool created = false;
    auto handle = platform::EntryHandle::open(state);
    if (!handle) {
        if (const auto made = platform::createDirectoryTree(state, stateMode, ownFolders); !made) {
            return fail("failed to create state directory: " + made.error().message);
        }
        created = true;
        handle = platform::EntryHandle::open(state);
        if (!handle) return fail("failed to create state directory: " + handle.error().message());
    }
    const auto info = handle->status();
    if (!info) return fail("failed to create state directory: " + info.error().message());
    if (!created) {
        report.previousMode = platform::modeText(info->st_mode);
        report.previousOwnerUid = static_cast<std::int64_t>(info->st_uid);
    }
    // Whatever stands in the directory's place stays: moving it aside could destroy what it points at.
    if (S_ISLNK(info->st_mode)) return fail("state path is a symlink");
    if (!S_ISDIR(info->st_mode)) return fail("state path is not a directory");

    if (const auto changed = handle->changeMode(stateMode); !changed) {
        readBack(report, *handle);
        return fail("chmod 0700 failed on " + state.string() + ": errno " + std::to_string(changed.error().value()));
    }
    if (isRoot) {
        if (const auto changed = handle->changeOwner(rootUid, rootGid); !changed) {
            readBack(report, *handle);
            return fail("chown root:wheel failed on " + state.string() + ": errno " +
                        std::to_string(changed.error().value()));
        }
    }
    readBack(report, *handle);

    // The group does not count: a 0700 directory of root's is correct whatever group it had.
    if (report.ownerUid != std::optional<std::int64_t>(rootUid)) {
        report.outcome = "skipped";
    } else if (created) {
        report.outcome = "created";
    } else if (report.previousMode == platform::modeText(stateMode) && report.previousOwnerUid == rootUid) {
        report.outcome = "already_correct";
    } else {
        report.outcome = "repaired";
    }

    if (report.outcome == "skipped") {
        const std::string owner = report.ownerUid ? std::to_string(*report.ownerUid) : "-1";
        report.error = "not running as root; left " + state.string() + " at 0700 owned by uid " + owner;
        logger_.notice(*report.error);
    }
    logger_.info("Monitor state directory " + state.string() + ": " + report.outcome + " (" + report.previousMode +
                 " -> " + report.mode + ").");
    return report;
}

}  // namespace norvale::daemon
