#include "cloud/connection/root_only_file_secret_protector.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/entry_handle.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

std::optional<struct stat> statusOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

SecretProtectorError fromFileError(platform::FileError error) {
    return {std::move(error.code), std::move(error.message)};
}

}  // namespace

RootOnlyFileSecretProtector::RootOnlyFileSecretProtector(std::filesystem::path file,
                                                         std::shared_ptr<RemoteSyncSecretProtector> legacy,
                                                         SecretStoreReport report)
    : file_(std::move(file)), legacy_(std::move(legacy)), report_(std::move(report)) {}

void RootOnlyFileSecretProtector::emit(const SecretStoreEvent& event) const {
    if (report_) report_(event);
}

bool RootOnlyFileSecretProtector::fileExists() const { return statusOf(file_).has_value(); }

void RootOnlyFileSecretProtector::prepare() {
    std::lock_guard guard(mutex_);
    const std::filesystem::path directory = file_.parent_path();
    harden(directory, "directory", directoryMode);
    harden(file_, "file", fileMode);
    migrateLocked(fileExists());

    const auto fileStatus = statusOf(file_);
    const auto directoryStatus = statusOf(directory);
    SecretStoreChecked checked{.path = file_.string(), .exists = fileStatus.has_value()};
    if (fileStatus) {
        checked.fileMode = platform::modeText(fileStatus->st_mode);
        checked.owner = static_cast<std::uint32_t>(fileStatus->st_uid);
    }
    if (directoryStatus) checked.directoryMode = platform::modeText(directoryStatus->st_mode);
    emit(checked);
}

void RootOnlyFileSecretProtector::harden(const std::filesystem::path& path, const char* kind, mode_t wanted) const {
    const auto entry = platform::EntryHandle::open(path);
    if (!entry) return;
    const auto before = entry->status();
    if (!before) return;
    const uid_t self = ::geteuid();
    const mode_t bitsBefore = before->st_mode & 07777;
    if (bitsBefore == wanted && before->st_uid == self) return;

    // Refusals (a link, a file of someone the process may not take over) show in the read-back.
    if (before->st_uid != self) (void)entry->changeOwner(self, static_cast<gid_t>(-1));
    (void)entry->changeMode(wanted);
    const auto after = entry->status();
    const struct stat& now = after ? *after : *before;
    emit(SecretStoreHardened{.path = path.string(),
                             .kind = kind,
                             .modeBefore = platform::modeText(bitsBefore),
                             .modeAfter = platform::modeText(now.st_mode),
                             .ownerBefore = static_cast<std::uint32_t>(before->st_uid),
                             .ownerAfter = static_cast<std::uint32_t>(now.st_uid)});
}

void RootOnlyFileSecretProtector::migrateLocked(bool fileExisted) {
    if (!legacy_) return;
    const auto secret = legacy_->loadSecret();
    // An unreadable legacy store is tried again next time; its secret stays where it is.
    if (!secret || !*secret) return;
    if (!fileExisted && !writeLocked(**secret)) return;

    SecretStoreMigrated migrated{.path = file_.string(), .copied = !fileExisted};
    if (const auto deleted = legacy_->deleteSecret(); deleted) {
        migrated.legacyDeleted = true;
    } else {
        migrated.legacyDeleteError = deleted.error().message;
    }
    emit(migrated);
}

std::expected<void, SecretProtectorError> RootOnlyFileSecretProtector::writeLocked(std::string_view secret) const {
    const std::filesystem::path directory = file_.parent_path();
    if (const auto made = platform::createDirectoryTree(directory, directoryMode, platform::ExistingFolders::ownedByUs);
        !made) {
        return std::unexpected(
            SecretProtectorError{"create_failed", "cannot create " + directory.string() + ": " + made.error().message});
    }
    if (auto written = platform::writeWholeFileAtomically(file_, secret, fileMode); !written) {
        return std::unexpected(fromFileError(std::move(written.error())));
    }
    return {};
}

std::expected<std::optional<std::string>, SecretProtectorError> RootOnlyFileSecretProtector::loadSecret() {
    std::lock_guard guard(mutex_);
    if (!fileExists()) migrateLocked(false);
    auto secret = platform::readWholeFile(file_, maxSecretBytes);
    if (secret) return std::optional<std::string>(std::move(*secret));
    if (secret.error().code == "not_found") return std::optional<std::string>();
    return std::unexpected(fromFileError(std::move(secret.error())));
}

std::expected<void, SecretProtectorError> RootOnlyFileSecretProtector::saveSecret(std::string_view secret) {
    std::lock_guard guard(mutex_);
    return writeLocked(secret);
}

std::expected<void, SecretProtectorError> RootOnlyFileSecretProtector::deleteSecret() {
    std::lock_guard guard(mutex_);
    if (fileExists()) {
        if (auto removed = platform::removeFile(file_); !removed) {
            return std::unexpected(fromFileError(std::move(removed.error())));
        }
    }
    if (legacy_) (void)legacy_->deleteSecret();
    return {};
}

}  // namespace norvale::daemon
