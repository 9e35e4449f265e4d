#pragma once
// What a secret protector reports while it prepares its file: the file's state, a mode or owner it
// corrected, and a secret it took over from the legacy store. Modes are permission bits written as
// four octal digits ("0600"); owners are user ids.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace norvale::daemon {

// The secret file after preparation.
struct SecretStoreChecked {
    std::string path{};
    bool exists = false;
    std::optional<std::string> fileMode{};       // when the file exists
    std::optional<std::string> directoryMode{};  // when its directory exists
    std::optional<std::uint32_t> owner{};        // the file's owner, when the file exists

    bool operator==(const SecretStoreChecked&) const = default;
};

// A directory or file whose mode or owner was corrected; "after" is read back, so a refused change
// shows as an "after" that still differs from what was wanted.
struct SecretStoreHardened {
    std::string path{};
    std::string kind{};  // "directory" or "file"
    std::string modeBefore{};
    std::string modeAfter{};
    std::uint32_t ownerBefore = 0;
    std::uint32_t ownerAfter = 0;

    bool operator==(const SecretStoreHardened&) const = default;
};

// A secret found in the legacy store.
struct SecretStoreMigrated {
    std::string path{};                            // the secret file
    bool copied = false;                           // written into the file, which was missing
    bool legacyDeleted = false;                    // removed from the legacy store
    std::optional<std::string> legacyDeleteError{};  // why it could not be removed

    bool operator==(const SecretStoreMigrated&) const = default;
};

using SecretStoreEvent = std::variant<SecretStoreChecked, SecretStoreHardened, SecretStoreMigrated>;

// Receives the events of a protector, on the protector's thread while it holds its lock: it must
// return promptly and must not call back into the protector.
using SecretStoreReport = std::function<void(const SecretStoreEvent&)>;

}  // namespace norvale::daemon
