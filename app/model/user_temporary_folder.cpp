#include "model/user_temporary_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::app {
namespace {

TemporaryFolderError folderError(std::string code, const std::filesystem::path& path, std::string_view why) {
    return {std::move(code), path.string() + ": " + std::string(why)};
}

std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// "norvale-<purpose>-<uuid>.json", both words letters, digits and dashes so that the name stays in
// the folder.
std::expected<std::string, TemporaryFolderError> inputFileName(std::string_view purpose, std::string_view uuid) {
    const auto plain = [](std::string_view word) {
        return !word.empty() && std::ranges::all_of(word, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
    };
    if (!plain(purpose)) {
        return std::unexpected(TemporaryFolderError{"temporary_file_failed", "not a file purpose: " + std::string(purpose)});
    }
    if (!plain(uuid)) {
        return std::unexpected(TemporaryFolderError{"temporary_file_failed", "not a file UUID: " + std::string(uuid)});
    }
    return "norvale-" + std::string(purpose) + "-" + std::string(uuid) + ".json";
}

}  // namespace

struct PrivateFolderHandle {
    platform::UniqueFd base;    // the folder it was made in
    std::string name;           // its name there
    platform::UniqueFd folder;  // the folder itself

    PrivateFolderHandle(platform::UniqueFd baseFolder, std::string folderName, platform::UniqueFd made)
        : base(std::move(baseFolder)), name(std::move(folderName)), folder(std::move(made)) {}
    PrivateFolderHandle(const PrivateFolderHandle&) = delete;
    PrivateFolderHandle& operator=(const PrivateFolderHandle&) = delete;
    // Only an empty folder goes; one something was left in stays for the user to see.
    ~PrivateFolderHandle() { ::unlinkat(base.get(), name.c_str(), AT_REMOVEDIR); }

    int get() const { return folder.get(); }
};

std::filesystem::path temporaryBase(std::optional<std::string_view> runtimeDirectory,
                                    std::optional<std::string_view> temporaryDirectory) {
    for (const auto& candidate : {runtimeDirectory, temporaryDirectory}) {
        if (candidate && candidate->starts_with('/')) return std::filesystem::path(*candidate);
    }
    return "/tmp";
}

HelperInputFile::HelperInputFile(std::shared_ptr<const PrivateFolderHandle> folder, std::filesystem::path path)
    : folder_(std::move(folder)), path_(std::move(path)) {}

HelperInputFile& HelperInputFile::operator=(HelperInputFile&& other) noexcept {
    if (this != &other) {
        remove();
        folder_ = std::move(other.folder_);
        path_ = std::move(other.path_);
    }
    return *this;
}

HelperInputFile::~HelperInputFile() { remove(); }

void HelperInputFile::remove() {
    if (!folder_) return;
    ::unlinkat(folder_->get(), path_.filename().c_str(), 0);
    folder_.reset();
}

namespace {

// Checks the folder `folder` holds: a folder of this process's user, with mode 0700 (a mode found
// wider is narrowed).
std::expected<void, TemporaryFolderError> checkPrivate(const PrivateFolderHandle& folder,
                                                       const std::filesystem::path& path) {
    struct stat status{};
    if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::unexpected(folderError("unsafe_temporary_folder", path, "not a folder"));
    }
    if (status.st_uid != ::geteuid()) {
        return std::unexpected(folderError("unsafe_temporary_folder", path, "owned by another user"));
    }
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        return std::unexpected(folderError("unsafe_temporary_folder", path, std::strerror(errno)));
    }
    return {};
}

// A new folder under `base` with a name no one could have taken first.
std::expected<std::pair<std::shared_ptr<const PrivateFolderHandle>, std::filesystem::path>, TemporaryFolderError>
makePrivateFolder(const std::filesystem::path& base) {
    platform::UniqueFd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(folderError("temporary_folder_unavailable", base, std::strerror(errno)));
    std::string made = (base / ("norvale-vantor-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) {
        return std::unexpected(folderError("temporary_folder_unavailable", made, std::strerror(errno)));
    }
    std::filesystem::path path = made;
    const std::string name = path.filename().string();
    platform::UniqueFd opened(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        const int error = errno;
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
        return std::unexpected(folderError("unsafe_temporary_folder", path,
                                           error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error)));
    }
    return std::pair{std::make_shared<const PrivateFolderHandle>(std::move(parent), name, std::move(opened)),
                     std::move(path)};
}

// The folder each base has in this process, kept until the process ends.
struct MadeFolders {
    std::mutex mutex;
    std::map<std::filesystem::path, std::pair<std::shared_ptr<const PrivateFolderHandle>, std::filesystem::path>>
        byBase;
};

MadeFolders& madeFolders() {
    static MadeFolders folders;
    return folders;
}

// Whether the folder is still there: a folder removed by someone else has no link left.
bool stillLinked(const PrivateFolderHandle& folder) {
    struct stat status{};
    return ::fstat(folder.get(), &status) == 0 && status.st_nlink > 0;
}

}  // namespace

std::expected<UserTemporaryFolder, TemporaryFolderError> UserTemporaryFolder::open(const std::filesystem::path& base) {
    MadeFolders& made = madeFolders();
    std::lock_guard lock(made.mutex);
    auto known = made.byBase.find(base);
    if (known == made.byBase.end() || !stillLinked(*known->second.first)) {
        auto fresh = makePrivateFolder(base);
        if (!fresh) return std::unexpected(fresh.error());
        known = made.byBase.insert_or_assign(base, std::move(*fresh)).first;
    }
    const auto& [folder, path] = known->second;
    if (auto checked = checkPrivate(*folder, path); !checked) return std::unexpected(checked.error());
    return UserTemporaryFolder(folder, path);
}

std::optional<std::filesystem::path> UserTemporaryFolder::madeUnder(const std::filesystem::path& base) {
    MadeFolders& made = madeFolders();
    std::lock_guard lock(made.mutex);
    const auto known = made.byBase.find(base);
    if (known == made.byBase.end()) return std::nullopt;
    return known->second.second;
}

std::expected<UserTemporaryFolder, TemporaryFolderError> UserTemporaryFolder::openForCurrentUser() {
    return open(temporaryBase(environmentValue("XDG_RUNTIME_DIR"), environmentValue("TMPDIR")));
}

std::string UserTemporaryFolder::newFileUuid() {
    std::string uuid = platform::newRandomUuid();
    std::ranges::transform(uuid, uuid.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return uuid;
}

std::expected<HelperInputFile, TemporaryFolderError> UserTemporaryFolder::createInputFile(std::string_view purpose,
                                                                                         std::string_view contents,
                                                                                         mode_t mode) const {
    return createInputFileWithUuid(purpose, newFileUuid(), contents, mode);
}

std::expected<HelperInputFile, TemporaryFolderError> UserTemporaryFolder::createInputFileWithUuid(
    std::string_view purpose, std::string_view uuid, std::string_view contents, mode_t mode) const {
    const auto name = inputFileName(purpose, uuid);
    if (!name) return std::unexpected(name.error());
    platform::UniqueFd file(
        ::openat(folder_->get(), name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!file) return std::unexpected(folderError("temporary_file_failed", path_ / *name, std::strerror(errno)));
    HelperInputFile created(folder_, path_ / *name);  // from here on removed on every path
    if (!platform::writeAll(file.get(), contents)) {
        return std::unexpected(folderError("temporary_file_failed", path_ / *name, std::strerror(errno)));
    }
    return created;
}

std::expected<HelperInputFile, TemporaryFolderError> UserTemporaryFolder::writeInputFileAtomically(
    std::string_view purpose, std::string_view uuid, std::string_view contents, mode_t mode) const {
    const auto name = inputFileName(purpose, uuid);
    if (!name) return std::unexpected(name.error());
    const std::string hidden = "." + *name + ".partial";
    // The partial file is removed like an input file until the rename has taken its name away.
    platform::UniqueFd file(
        ::openat(folder_->get(), hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!file) return std::unexpected(folderError("temporary_file_failed", path_ / hidden, std::strerror(errno)));
    HelperInputFile partial(folder_, path_ / hidden);
    if (!platform::writeAll(file.get(), contents) || ::fsync(file.get()) != 0) {
        return std::unexpected(folderError("temporary_file_failed", path_ / hidden, std::strerror(errno)));
    }
    if (::renameat2(folder_->get(), hidden.c_str(), folder_->get(), name->c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(folderError("temporary_file_failed", path_ / *name, std::strerror(errno)));
    }
    partial.folder_.reset();  // the hidden name is gone; the file now answers to its own
    return HelperInputFile(folder_, path_ / *name);
}

}  // namespace norvale::app
