#include "norvale/platform/folders.hpp"

#include <algorithm>
#include <system_error>

namespace norvale::platform {

std::expected<void, FileError> createFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(FileError{"create_failed", "cannot create " + folder.string() + ": " + error.message()});
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected(FileError{"create_failed", folder.string() + " exists and is not a folder"});
    }
    return {};
}

std::expected<std::vector<std::filesystem::path>, FileError> listRegularFiles(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        const bool missing = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
        return std::unexpected(FileError{missing ? "not_found" : "read_failed",
                                         "cannot list " + folder.string() + ": " + error.message()});
    }
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : it) {
        std::error_code kindError;
        if (entry.is_regular_file(kindError)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace norvale::platform
