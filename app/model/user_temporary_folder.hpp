#pragma once
// The signed-in user's private folder for the documents the app hands to the root helper, and the
// files in it, each removed when its owner goes.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::app {

struct TemporaryFolderError {
    std::string code;  // "unsafe_temporary_folder", "temporary_folder_unavailable", "temporary_file_failed"
    std::string message;
};

// Where the private folder goes, from the values of XDG_RUNTIME_DIR and TMPDIR: the first that is
// an absolute path, else "/tmp".
std::filesystem::path temporaryBase(std::optional<std::string_view> runtimeDirectory,
                                    std::optional<std::string_view> temporaryDirectory);

// The private folder held open; the folder goes (once empty) with the last holder.
struct PrivateFolderHandle;

// A file the app wrote for one helper run; removed (by its name in the private folder, never
// through a link) when the object goes, whatever the run's outcome.
class HelperInputFile {
public:
    HelperInputFile(HelperInputFile&& other) noexcept = default;
    HelperInputFile& operator=(HelperInputFile&& other) noexcept;
    ~HelperInputFile();
    HelperInputFile(const HelperInputFile&) = delete;
    HelperInputFile& operator=(const HelperInputFile&) = delete;

    // The absolute path handed to the helper.
    const std::filesystem::path& path() const { return path_; }

private:
    friend class UserTemporaryFolder;
    HelperInputFile(std::shared_ptr<const PrivateFolderHandle> folder, std::filesystem::path path);
    void remove();

    std::shared_ptr<const PrivateFolderHandle> folder_;
    std::filesystem::path path_;
};

class UserTemporaryFolder {
public:
    // This process's private folder under `base`: made at the first call as "norvale-vantor-<uid>-"
    // and six random letters or digits, with mode 0700 (mkdtemp), so that no other account can have
    // made it first in a temporary folder every account may write to, nor guess it; kept, and
    // given again, until the process ends (or made anew when someone removed it), then removed
    // once empty. It must be a real folder owned by this process's user, else
    // "unsafe_temporary_folder"; a wider mode found on it is narrowed to 0700 again. The app's
    // documents never go where someone else could read or swap them.
    static std::expected<UserTemporaryFolder, TemporaryFolderError> open(const std::filesystem::path& base);
    // The private folder this process made under `base`, if it made one there.
    static std::optional<std::filesystem::path> madeUnder(const std::filesystem::path& base);
    // open() under temporaryBase() of this process's environment.
    static std::expected<UserTemporaryFolder, TemporaryFolderError> openForCurrentUser();

    const std::filesystem::path& path() const { return path_; }

    // Writes `contents` to a new file "norvale-<purpose>-<UUID>.json" (a fresh upper-case UUID;
    // the purpose is letters, digits and dashes)
    // created exclusively, without following a link, with `mode` (0600 for files that carry
    // passwords; the process's umask may only narrow it).
    std::expected<HelperInputFile, TemporaryFolderError> createInputFile(std::string_view purpose,
                                                                         std::string_view contents,
                                                                         mode_t mode = 0644) const;

    // A fresh upper-case UUID, for the files of one helper run that share it in their names.
    static std::string newFileUuid();
    // As createInputFile, under "norvale-<purpose>-<uuid>.json" with the `uuid` given.
    std::expected<HelperInputFile, TemporaryFolderError> createInputFileWithUuid(std::string_view purpose,
                                                                                 std::string_view uuid,
                                                                                 std::string_view contents,
                                                                                 mode_t mode) const;
    // As createInputFileWithUuid, but the file appears under its name only once it is whole: it is
    // written and synced under a hidden name first, then renamed into place (never over an existing
    // file).
    std::expected<HelperInputFile, TemporaryFolderError> writeInputFileAtomically(std::string_view purpose,
                                                                                  std::string_view uuid,
                                                                                  std::string_view contents,
                                                                                  mode_t mode = 0644) const;

private:
    UserTemporaryFolder(std::shared_ptr<const PrivateFolderHandle> folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    std::shared_ptr<const PrivateFolderHandle> folder_;
    std::filesystem::path path_;
};

}  // namespace norvale::app
