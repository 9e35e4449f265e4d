#pragma once
// Reading and writing the safeguards file. The system file has a per-user fallback copy: the app
// saves there when it cannot write the system file, and reading the system path falls back to it
// when the system file is missing or broken.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/contracts/vantor_safeguard_configuration.hpp"

namespace norvale::contracts {

// Why a save or install failed. Codes: "create_failed" (the folder), "encode_failed",
// "write_failed", and "kept_in_user_copy": the system file could not be written, but the change was
// saved in the per-user copy, so this user's app sees it and the daemon does not.
struct SafeguardStoreError {
    std::string code;
    std::string message;
};

class VantorSafeguardStore {
public:
    struct Locations {
        // Reading or saving exactly this path (string equality) involves the fallback.
        std::string systemFile = std::string(VantorPaths::safeguardFile);
        // The per-user fallback copy; none: no fallback.
        std::optional<std::filesystem::path> userFile;
        // Read a file only when root owns it and nobody else could have written it or its folder,
        // so that no one can plant a file that switches a root reader's protection off.
        bool readsOnlyRootOwnedFiles = false;
    };

    // The locations for this process: the fallback is "Norvale/vantor-safeguards.json" in the user's
    // data folder (else in /tmp). Root reads only root-owned files, and has no /tmp fallback.
    static Locations defaultLocations();

    explicit VantorSafeguardStore(Locations locations = defaultLocations());

    // Told why a file that is there was passed over: its path and the reason, never its content.
    using SkipReport = std::function<void(const std::string& path, const std::string& reason)>;

    // The record at `path`, else (for the system path) the fallback's, else a new record with every
    // default. Never fails; unreadable, undecodable and (for a root reader) untrusted files are
    // passed over, each told to `onSkipped` when given (a missing file is not).
    VantorSafeguardConfiguration load(std::string_view path, const SkipReport& onSkipped = {}) const;

    // Writes `configuration` atomically to `path`, creating its folders, keeping the mode of a file
    // already there (0644 for a new one). When that fails for the system path the fallback copy is
    // written instead and the result is "kept_in_user_copy"; if that fails too, its own error.
    std::expected<void, SafeguardStoreError> save(const VantorSafeguardConfiguration& configuration,
                                                  std::string_view path) const;

    // Writes `configuration` atomically to `path` with mode 0644, creating its folders; no fallback.
    std::expected<void, SafeguardStoreError> install(const VantorSafeguardConfiguration& configuration,
                                                     std::string_view path) const;

    // The file's text for `configuration`, and the record for a file's text (strictly decoded).
    static std::expected<std::string, SafeguardStoreError> encode(const VantorSafeguardConfiguration& configuration);
    static std::optional<VantorSafeguardConfiguration> decode(std::string_view text);

    const Locations& locations() const { return locations_; }

private:
    std::optional<VantorSafeguardConfiguration> read(const std::filesystem::path& path,
                                                     const SkipReport& onSkipped) const;

    Locations locations_;
};

}  // namespace norvale::contracts
