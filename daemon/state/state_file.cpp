#include "state/state_file.hpp"

#include "norvale/platform/directory_tree.hpp"

namespace norvale::daemon {
namespace {

// Root's alone, like the state directory that holds them.
constexpr mode_t fileMode = 0600;
constexpr mode_t directoryMode = 0700;

}  // namespace

std::expected<std::optional<std::string>, platform::FileError> readStateFile(const std::filesystem::path& path) {
    auto contents = platform::readWholeFile(path, maxStateFileBytes);
    if (contents) return std::optional<std::string>(std::move(*contents));
    if (contents.error().code == "not_found") return std::optional<std::string>();
    return std::unexpected(std::move(contents.error()));
}

std::expected<void, platform::FileError> writeStateFile(const std::filesystem::path& path, std::string_view contents) {
    const std::filesystem::path directory = path.parent_path();
    if (!directory.empty()) {
        if (const auto made = platform::createDirectoryTree(directory, directoryMode, platform::ExistingFolders::ownedByUs);
            !made) {
            return std::unexpected(
                platform::FileError{"create_failed", "cannot create " + directory.string() + ": " + made.error().message});
        }
    }
    return platform::writeWholeFileAtomically(path, contents, fileMode);
}

}  // namespace norvale::daemon
