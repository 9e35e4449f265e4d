#include "norvale/contracts/vantor_setup_handoff.hpp"

#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/folders.hpp"

namespace norvale::contracts {

namespace {
constexpr std::size_t maxHandoffFileBytes = 64 * 1024;
}  // namespace

VantorSetupHandoff VantorSetupHandoff::make(std::string parentUserName, std::uint32_t parentUid,
                                            std::string kidUserName, std::uint32_t kidUid, bool createdParentAccount,
                                            bool setParentPassword, std::string appBundlePath, Timestamp createdAtUtc,
                                            std::optional<Timestamp> expiresAtUtc) {
    return {std::move(parentUserName), parentUid,         std::move(kidUserName),
            kidUid,                    createdParentAccount, setParentPassword,
            std::move(appBundlePath),  createdAtUtc,      expiresAtUtc.value_or(createdAtUtc + defaultValidity)};
}

bool VantorSetupHandoff::matchesParent(std::uint32_t uid, std::string_view userName) const {
    if (parentUid != 0 && uid != 0) return parentUid == uid;
    if (parentUserName.empty()) return false;
    return UnicodeText::equalsIgnoringCase(parentUserName, userName);
}

namespace VantorSetupHandoffStore {

std::optional<VantorSetupHandoff> load(const std::filesystem::path& path) {
    const auto text = platform::readWholeFile(path, maxHandoffFileBytes);
    if (!text) return std::nullopt;
    auto handoff = HandoffCoding::makeDecoder().decode<VantorSetupHandoff>(*text);
    if (!handoff) return std::nullopt;
    return std::move(*handoff);
}

std::optional<VantorSetupHandoff> loadActive(const std::filesystem::path& path, Timestamp now) {
    auto handoff = load(path);
    if (!handoff || handoff->isExpired(now)) return std::nullopt;
    return handoff;
}

std::expected<void, platform::FileError> install(const VantorSetupHandoff& handoff, const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        if (auto made = platform::createFolders(path.parent_path()); !made) return made;
    }
    auto text = HandoffCoding::makeEncoder().encode(handoff);
    if (!text) return std::unexpected(platform::FileError{"encode_failed", text.error().message});
    text->push_back('\n');
    return platform::writeWholeFileAtomically(path, *text, 0644);
}

void remove(const std::filesystem::path& path) { (void)platform::removeFile(path); }

bool cleanupIfExpired(const std::filesystem::path& handoffPath, const std::filesystem::path& launchAgentPath,
                      Timestamp now) {
    const auto handoff = load(handoffPath);
    if (!handoff || !handoff->isExpired(now)) return false;
    VantorSetupHandoffStore::remove(handoffPath);
    VantorSetupHandoffStore::remove(launchAgentPath);
    return true;
}

}  // namespace VantorSetupHandoffStore

}  // namespace norvale::contracts
