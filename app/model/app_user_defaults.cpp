#include "model/app_user_defaults.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/folders.hpp"

namespace norvale::app {
namespace {

constexpr std::size_t maxDefaultsBytes = 1 << 20;

nlohmann::json readObject(const std::filesystem::path& file) {
    const auto text = platform::readWholeFile(file, maxDefaultsBytes);
    if (!text) return nlohmann::json::object();
    // The bounded reader: whatever it reads can be copied and written back without deep recursion.
    auto parsed = contracts::coding::parseJson(*text);
    if (!parsed || !parsed->is_object()) return nlohmann::json::object();
    return std::move(*parsed);
}

std::expected<void, platform::FileError> writeObject(const std::filesystem::path& file, const nlohmann::json& object) {
    if (auto made = platform::createFolders(file.parent_path()); !made) return made;
    return platform::writeWholeFileAtomically(file, object.dump(2) + "\n", 0600);
}

}  // namespace

std::optional<std::filesystem::path> AppUserDefaults::standardFile(const char* xdgConfigHome, const char* home) {
    std::filesystem::path config;
    if (xdgConfigHome != nullptr && std::filesystem::path(xdgConfigHome).is_absolute()) {
        config = xdgConfigHome;
    } else if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        config = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return config / "norvale-vantor" / "user-defaults.json";
}

std::optional<std::filesystem::path> AppUserDefaults::standardFile() {
    return standardFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<contracts::Timestamp> AppUserDefaults::date(std::string_view key) const {
    const auto object = readObject(file_);
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return contracts::parseInternetDateTime(found->get_ref<const std::string&>());
}

std::expected<void, platform::FileError> AppUserDefaults::setDate(std::string_view key, contracts::Timestamp value) {
    auto object = readObject(file_);
    object[std::string(key)] = contracts::formatInternetDateTime(value, 6);
    return writeObject(file_, object);
}

std::expected<void, platform::FileError> AppUserDefaults::remove(std::string_view key) {
    auto object = readObject(file_);
    if (object.erase(std::string(key)) == 0) return {};
    return writeObject(file_, object);
}

}  // namespace norvale::app
