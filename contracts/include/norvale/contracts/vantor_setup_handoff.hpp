#pragma once
// The record that carries the setup from the child's session to the parent's across a log-out, and
// its file "setup-handoff.json": who the parent and the child are, what the setup did to the parent
// account, which app prepared it, and until when it is valid.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::contracts {

struct VantorSetupHandoff {
    // How long a hand-off made without an explicit expiry stays valid.
    static constexpr std::chrono::seconds defaultValidity{3600};

    std::string parentUserName{};
    std::uint32_t parentUid{};  // 0: the account is yet to be created
    std::string kidUserName{};
    std::uint32_t kidUid{};
    bool createdParentAccount{};  // true: a new account; false: an existing one promoted
    bool setParentPassword{};
    std::string appBundlePath{};
    Timestamp createdAtUtc{};
    Timestamp expiresAtUtc{};

    // A record from its fields; without `expiresAtUtc` it expires `defaultValidity` after creation.
    static VantorSetupHandoff make(std::string parentUserName, std::uint32_t parentUid, std::string kidUserName,
                                   std::uint32_t kidUid, bool createdParentAccount, bool setParentPassword,
                                   std::string appBundlePath, Timestamp createdAtUtc,
                                   std::optional<Timestamp> expiresAtUtc = std::nullopt);

    // True from `expiresAtUtc` on.
    bool isExpired(Timestamp now) const { return now >= expiresAtUtc; }

    // Whether the account (`uid`, `userName`) is this hand-off's parent: by uid when both uids are
    // known (non-zero), else by user name ignoring case; an empty parent name matches nobody.
    bool matchesParent(std::uint32_t uid, std::string_view userName) const;

    bool operator==(const VantorSetupHandoff&) const = default;

    static constexpr auto describe() {
        using R = VantorSetupHandoff;
        using namespace coding;
        return record<R>(required("parentUserName", &R::parentUserName), required("parentUid", &R::parentUid),
                         required("kidUserName", &R::kidUserName), required("kidUid", &R::kidUid),
                         required("createdParentAccount", &R::createdParentAccount),
                         required("setParentPassword", &R::setParentPassword),
                         required("appBundlePath", &R::appBundlePath), required("createdAtUtc", &R::createdAtUtc),
                         required("expiresAtUtc", &R::expiresAtUtc));
    }
};

// The hand-off file's JSON: the fields' own names as keys, pretty-printed with sorted keys, times in
// whole seconds ("2025-03-01T09:30:00Z"; readers also take a fraction or a numeric offset).
namespace HandoffCoding {
inline constexpr coding::Style style{coding::KeyForm::fieldName, 0, true, coding::TextLayout::pretty, false};
inline coding::Encoder makeEncoder() { return coding::Encoder(style); }
inline coding::Decoder makeDecoder() { return coding::Decoder(style); }
}  // namespace HandoffCoding

// Reading, writing and removing the hand-off file. Stateless; paths are given by the caller.
namespace VantorSetupHandoffStore {

inline constexpr std::chrono::seconds defaultLeaseDuration{3600};

// The record in the file at `path`; none when it cannot be read or decoded. Expiry is not checked.
std::optional<VantorSetupHandoff> load(const std::filesystem::path& path);

// As load, and none too when the record has expired at `now`.
std::optional<VantorSetupHandoff> loadActive(const std::filesystem::path& path, Timestamp now);

// Writes `handoff` atomically to `path` with mode 0644, creating its folders.
std::expected<void, platform::FileError> install(const VantorSetupHandoff& handoff, const std::filesystem::path& path);

// Deletes the file at `path`; every failure, a missing file included, is ignored.
void remove(const std::filesystem::path& path);

// When the file at `handoffPath` holds a hand-off that has expired at `now`, deletes it and the
// login agent's property list at `launchAgentPath` (failures ignored) and returns true. An unreadable
// or undecodable file is left alone (false).
bool cleanupIfExpired(const std::filesystem::path& handoffPath, const std::filesystem::path& launchAgentPath,
                      Timestamp now);

}  // namespace VantorSetupHandoffStore

}  // namespace norvale::contracts
