#pragma once
// Where the coordinator reads and repairs each child's Safari extension settings, and learns
// whether the daemon may read them at all.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

// The outcome of reading a child's settings file.
struct SafariExtensionRecordRead {
    enum class Kind {
        data,              // `text` holds the whole file
        failed,            // no path, or a read error other than the two below; `text` says why
        missing,           // there is no file
        noFullDiskAccess,  // the file is there but reading it was refused
    };
    Kind kind = Kind::failed;
    std::string text{};

    static SafariExtensionRecordRead data(std::string bytes) { return {Kind::data, std::move(bytes)}; }
    static SafariExtensionRecordRead failed(std::string why) { return {Kind::failed, std::move(why)}; }
    static SafariExtensionRecordRead missing() { return {Kind::missing, {}}; }
    static SafariExtensionRecordRead noFullDiskAccess() { return {Kind::noFullDiskAccess, {}}; }
    bool operator==(const SafariExtensionRecordRead&) const = default;
};

class SafariExtensionRecordStore {
public:
    virtual ~SafariExtensionRecordStore() = default;

    // Whether the daemon may read files that other users protect.
    virtual bool hasFullDiskAccess() const = 0;
    // The settings file of the child whose subject id (decimal uid) is `uid`.
    virtual SafariExtensionRecordRead read(std::string_view uid) const = 0;
    // Replaces that file with `data`; true when it is in place with the child as its owner.
    virtual bool write(std::string_view uid, std::string_view data) const = 0;
};

// The settings files under the children's home folders. Every step below the home folder is taken
// without following links, and a rewritten file is made and owned through the folder's descriptor,
// so a child cannot point the daemon's read or write anywhere else.
class FileSafariExtensionRecordStore final : public SafariExtensionRecordStore {
public:
    // What the user database says of an account.
    struct Account {
        std::filesystem::path home;
        gid_t primaryGroup = 0;
    };
    using AccountLookup = std::function<std::optional<Account>(uid_t)>;
    using AccessCheck = std::function<bool()>;

    // The user database and the process's capabilities.
    FileSafariExtensionRecordStore();
    // Other sources of both, and a log sink (the default one when null), for tests.
    FileSafariExtensionRecordStore(AccountLookup accounts, AccessCheck access, platform::LogSink* logSink = nullptr);

    // The subject id as a uid: an unsigned 32-bit decimal number, with an optional sign and no
    // white space ("-0" is 0, any other negative number is none).
    static std::optional<uid_t> parseUid(std::string_view uid);

    // The settings file of `uid`, or none when it is no uid or its account has no home folder.
    std::optional<std::filesystem::path> path(std::string_view uid) const;

    bool hasFullDiskAccess() const override;
    // A file that nests or holds more than a property list may is still read (it reads as no
    // record); the first such read of a child's file is logged, the next only once the file was
    // within bounds again.
    SafariExtensionRecordRead read(std::string_view uid) const override;
    // A file rewritten keeps its group and permissions (set-id bits dropped); a file whose former
    // attributes cannot be read gets the child's primary group and 0644.
    bool write(std::string_view uid, std::string_view data) const override;

private:
    std::optional<Account> account(std::string_view uid) const;
    void noteRefusal(std::string_view uid, const std::optional<std::string>& refusal) const;

    AccountLookup accounts_;
    AccessCheck access_;
    const platform::Logger logger_;
    mutable std::mutex mutex_;
    mutable std::set<std::string> refusedUids_;  // children whose file was last refused
};

}  // namespace norvale::daemon
