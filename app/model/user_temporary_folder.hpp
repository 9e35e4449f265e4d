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
    HelperInputFile(std::shared_ptr<const platform::UniqueFd> folder, std::filesystem::path path);
    void remove();

    std::shared_ptr<const platform::UniqueFd> folder_;
    std::filesystem::path path_;
};

class UserTemporaryFolder {
public:
    // The folder "norvale-vantor-<uid>" under `base`, made with mode 0700 when missing. An existing
    // one must be a real folder (not a link) owned by this process's user; group and others lose
    // any access they had. Anything else is "unsafe_temporary_folder": the app's documents never go
    // where someone else could read or swap them.
    static std::expected<UserTemporaryFolder, TemporaryFolderError> open(const std::filesystem::path& base);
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
    UserTemporaryFolder(std::shared_ptr<const platform::UniqueFd> folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    std::shared_ptr<const platform::UniqueFd> folder_;
    std::filesystem::path path_;
};

}  // namespace norvale::app
