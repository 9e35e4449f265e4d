#pragma once
// The machine's local accounts as the cloud service is told of them: a probe reads every entry of
// the user database and the members of the administrators' group ("sudo"); the collector keeps the
// accounts a person could sign in to, describes each in a fixed record, orders them by `sid` as
// text and hashes the list, so that the report can tell cheaply whether anything changed.
//
// Nothing here is kept, sent or logged: the collector returns a value and forgets it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon {

// One entry of the user database, as the probe reads it.
struct LocalAccountProbeRow {
    std::uint32_t uid = 0;
    std::string name{};
    std::string homeDirectory{};
    std::string shell{};
    bool isDisabled = false;  // the shell is one that refuses every sign-in

    bool operator==(const LocalAccountProbeRow&) const = default;
};

// The administrators' group: its member names, or why it could not be read.
struct AdminGroupMembership {
    std::set<std::string> members{};
    std::optional<std::string> unreadableReason{};  // "admin_group_not_found" or "getgrnam_errno_<n>"

    static AdminGroupMembership read(std::set<std::string> members) { return {std::move(members), std::nullopt}; }
    static AdminGroupMembership unreadable(std::string reason) { return {{}, std::move(reason)}; }
    bool isRead() const { return !unreadableReason; }

    bool operator==(const AdminGroupMembership&) const = default;
};

// Every user-database entry in reading order (system accounts too) and the administrators' group.
struct LocalAccountProbeSnapshot {
    std::vector<LocalAccountProbeRow> accounts{};
    AdminGroupMembership adminGroup{};

    bool operator==(const LocalAccountProbeSnapshot&) const = default;
};

// One account as it is reported.
struct LocalAccountRecord {
    std::string sid{};                     // the uid in plain decimal
    std::optional<std::string> samName{};  // the name unchanged; absent when empty
    std::string accountType = "local";
    bool enabled = true;
    bool neverSignedIn = true;
    bool isAdmin = false;

    bool operator==(const LocalAccountRecord&) const = default;
};

struct LocalAccountInventory {
    std::vector<LocalAccountRecord> accounts{};  // eligible accounts, one per sid, ascending sid text
    std::int64_t totalSeen = 0;                  // every row of the snapshot, eligible or not
    std::string hash{};                          // 64 lowercase hexadecimal digits
    std::optional<std::string> adminGroupUnreadableReason{};

    bool operator==(const LocalAccountInventory&) const = default;
};

class LocalAccountProbe {
public:
    virtual ~LocalAccountProbe() = default;
    virtual LocalAccountProbeSnapshot capture() = 0;
};

// The system's user and group databases. Stateless.
class SystemLocalAccountProbe final : public LocalAccountProbe {
public:
    static constexpr std::string_view adminGroupName = "sudo";

    // Walks the whole user database under platform::userDatabaseWalkLock(); entries with a missing
    // name, home or shell read those as empty text.
    LocalAccountProbeSnapshot capture() override;
    static AdminGroupMembership readAdminGroup();
    // True for the shells that refuse every sign-in (whole text, case-sensitive).
    static bool isDisabledShell(std::string_view shell);
};

class LocalAccountInventoryCollector {
public:
    struct Settings {
        std::uint32_t firstPersonUid = 1000;
        std::filesystem::path lastLoginFile = "/var/log/lastlog";
        std::filesystem::path loginRecordsFile = "/var/log/wtmp";

        // The first person uid of /etc/login.defs and the system's sign-in files.
        static Settings system();
    };

    static constexpr std::uint32_t lastEligibleUid = 2147483646;

    LocalAccountInventoryCollector(std::unique_ptr<LocalAccountProbe> probe, Settings settings);

    // A fresh capture, built. Never fails.
    LocalAccountInventory collect() const;
    // Reads nothing but the snapshot and the two sign-in files.
    LocalAccountInventory build(const LocalAccountProbeSnapshot& snapshot) const;

    bool isEligibleUid(std::uint32_t uid) const { return uid >= settings_.firstPersonUid && uid <= lastEligibleUid; }
    // The uid range, and no name that is lower-cased "nobody", "daemon", "root" or begins with "_".
    bool isEligible(const LocalAccountProbeRow& row) const;

    // The SHA-256 of the records in ascending sid order, each written as its six fields joined by
    // U+001F and ended by U+001E; lowercase hexadecimal.
    static std::string computeHash(const std::vector<LocalAccountRecord>& accounts);

    const Settings& settings() const { return settings_; }

private:
    std::unique_ptr<LocalAccountProbe> probe_;
    Settings settings_;
};

}  // namespace norvale::daemon
