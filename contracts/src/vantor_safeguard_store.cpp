#include "norvale/contracts/vantor_safeguard_store.hpp"

#include <sys/types.h>

#include "norvale/platform/current_user.hpp"
#include "norvale/platform/folders.hpp"
#include "norvale/platform/root_only_file.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::contracts {

namespace {

constexpr std::size_t maxSafeguardFileBytes = 1024 * 1024;
constexpr mode_t newFileMode = 0644;

SafeguardStoreError fromFileError(const platform::FileError& error) {
    return {error.code == "create_failed" ? "create_failed" : "write_failed", error.message};
}

// Folders, encoding, atomic replacement with `mode`.
std::expected<void, SafeguardStoreError> writeFile(const VantorSafeguardConfiguration& configuration,
                                                   const std::filesystem::path& path, mode_t mode) {
    if (path.has_parent_path()) {
        if (auto made = platform::createFolders(path.parent_path()); !made) return std::unexpected(fromFileError(made.error()));
    }
    auto text = VantorSafeguardStore::encode(configuration);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = platform::writeWholeFileAtomically(path, *text, mode); !written) {
        return std::unexpected(fromFileError(written.error()));
    }
    return {};
}

mode_t modeToKeep(const std::filesystem::path& path) {
    return platform::permissionsOf(path).value_or(newFileMode);
}

}  // namespace

VantorSafeguardStore::Locations VantorSafeguardStore::defaultLocations() {
    Locations locations;
    const std::optional<std::filesystem::path> data = platform::userDataFolder();
    const auto inFolder = [](const std::filesystem::path& folder) {
        return folder / "Norvale" / std::string(VantorSafeguardConfiguration::defaultFileName);
    };
    if (platform::effectiveUid() == 0) {
        if (data) locations.userFile = inFolder(*data);
        locations.readsOnlyRootOwnedFiles = true;
    } else {
        locations.userFile = inFolder(data.value_or("/tmp"));
    }
    return locations;
}

VantorSafeguardStore::VantorSafeguardStore(Locations locations) : locations_(std::move(locations)) {}

std::expected<std::string, SafeguardStoreError> VantorSafeguardStore::encode(
    const VantorSafeguardConfiguration& configuration) {
    auto text = SafeguardCoding::makeEncoder().encode(configuration);
    if (!text) return std::unexpected(SafeguardStoreError{"encode_failed", text.error().message});
    text->push_back('\n');
    return std::move(*text);
}

std::optional<VantorSafeguardConfiguration> VantorSafeguardStore::decode(std::string_view text) {
    auto configuration = SafeguardCoding::makeDecoder().decode<VantorSafeguardConfiguration>(text);
    if (!configuration) return std::nullopt;
    return std::move(*configuration);
}

std::optional<VantorSafeguardConfiguration> VantorSafeguardStore::read(const std::filesystem::path& path,
                                                                       const SkipReport& onSkipped) const {
    const auto text = locations_.readsOnlyRootOwnedFiles ? platform::readRootOnlyFile(path, maxSafeguardFileBytes)
                               : platform::readWholeFile(path, maxSafeguardFileBytes, platform::LinkPolicy::follow);
    if (!text) {
        if (onSkipped && text.error().code != "not_found") onSkipped(path.string(), text.error().message);
        return std::nullopt;
    }
    auto configuration = SafeguardCoding::makeDecoder().decode<VantorSafeguardConfiguration>(*text);
    if (!configuration) {
        // The decoder's message may quote the text, which can be a root-only file's: only where.
        if (onSkipped) {
            const std::string& at = configuration.error().path;
            onSkipped(path.string(), at.empty() ? "it does not decode" : "it does not decode at \"" + at + "\"");
        }
        return std::nullopt;
    }
    return std::move(*configuration);
}

VantorSafeguardConfiguration VantorSafeguardStore::load(std::string_view path, const SkipReport& onSkipped) const {
    if (auto configuration = read(std::filesystem::path(path), onSkipped)) return std::move(*configuration);
    if (path == locations_.systemFile && locations_.userFile) {
        if (auto configuration = read(*locations_.userFile, onSkipped)) {
            return std::move(*configuration);
        }
    }
    return VantorSafeguardConfiguration{};
}

std::expected<void, SafeguardStoreError> VantorSafeguardStore::save(const VantorSafeguardConfiguration& configuration,
                                                                    std::string_view path) const {
    const std::filesystem::path target(path);
    auto written = writeFile(configuration, target, modeToKeep(target));
    if (written || path != locations_.systemFile || !locations_.userFile) return written;

    const std::filesystem::path& userFile = *locations_.userFile;
    auto kept = writeFile(configuration, userFile, modeToKeep(userFile));
    if (!kept) {
        kept.error().message += " (and the system file: " + written.error().message + ")";
        return kept;
    }
    return std::unexpected(SafeguardStoreError{
        "kept_in_user_copy", "the system safeguards file could not be written (" + written.error().message +
                                 "); the change was kept only in " + userFile.string()});
}

std::expected<void, SafeguardStoreError> VantorSafeguardStore::install(
    const VantorSafeguardConfiguration& configuration, std::string_view path) const {
    return writeFile(configuration, std::filesystem::path(path), newFileMode);
}

}  // namespace norvale::contracts
