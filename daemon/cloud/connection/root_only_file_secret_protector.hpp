#pragma once
// One secret kept in one file that only the daemon's user can read (0600, in a 0700 directory, both
// its own). Preparing the protector tightens a looser file or directory and takes over, once, a
// secret still held by a legacy store; everything it finds and does is reported.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "cloud/connection/remote_sync_secret_protector.hpp"
#include "cloud/connection/secret_store_event.hpp"

namespace norvale::daemon {

class RootOnlyFileSecretProtector final : public RemoteSyncSecretProtector {
public:
    static constexpr mode_t fileMode = 0600;
    static constexpr mode_t directoryMode = 0700;
    static constexpr std::size_t maxSecretBytes = 1024 * 1024;

    // The secret in `file`, migrated from `legacy` when given; events go to `report` (none: dropped).
    // Touches no file.
    RootOnlyFileSecretProtector(std::filesystem::path file, std::shared_ptr<RemoteSyncSecretProtector> legacy,
                                SecretStoreReport report);

    const std::filesystem::path& fileURL() const { return file_; }

    // In this order: gives the file's directory and then the file mode 0700 and 0600 and the
    // effective user as owner when they differ (reporting each change); when the legacy store holds
    // a secret, writes it into the file if the file was missing, removes it from the legacy store
    // and reports that; finally reports the file's state. Never fails and makes no directory or
    // file except through the migration's write. No link is followed or changed.
    void prepare();

    // The secret in the file (a link is not followed); when the file is missing, first takes over a
    // legacy secret. None when there is none. Fails when the file is there but cannot be read.
    std::expected<std::optional<std::string>, SecretProtectorError> loadSecret() override;

    // Makes the missing directories (0700), writes `secret` to a new temporary file (0600) beside
    // the secret file, flushes it and renames it over the secret file, then flushes the directory.
    // On failure the previous file stays and no temporary file is left.
    std::expected<void, SecretProtectorError> saveSecret(std::string_view secret) override;

    // Removes the file, then the legacy secret (whose failure is ignored). When the file cannot be
    // removed, fails and leaves the legacy secret alone.
    std::expected<void, SecretProtectorError> deleteSecret() override;

private:
    void harden(const std::filesystem::path& path, const char* kind, mode_t wanted) const;
    void migrateLocked(bool fileExisted);
    std::expected<void, SecretProtectorError> writeLocked(std::string_view secret) const;
    bool fileExists() const;
    void emit(const SecretStoreEvent& event) const;

    const std::filesystem::path file_;
    const std::shared_ptr<RemoteSyncSecretProtector> legacy_;
    const SecretStoreReport report_;
    std::mutex mutex_;  // every operation holds it for its whole run
};

}  // namespace norvale::daemon
