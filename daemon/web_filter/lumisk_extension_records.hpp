#pragma once
// What the supervision check needs of the Safari extension's per-user record and of the daemon's
// full-disk access, behind one interface: the record is read and repaired by its own component.

#include <string>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Where a child's Safari extension record stands.
enum class SafariExtensionRecordState {
    fullyOn,           // switched on, allowed in private browsing, granted every website
    notFullyOn,        // the entry is missing or one of those is off
    missing,           // the child has no record file
    noFullDiskAccess,  // the daemon may not read it
    readFailed,        // any other read failure
};

class LumiskExtensionRecords {
public:
    virtual ~LumiskExtensionRecords() = default;

    virtual bool hasFullDiskAccess() const = 0;
    // Records what `observedBy` ("sweep", "setup_probe") found of the daemon's full-disk access.
    virtual void noteFullDiskAccess(bool granted, std::string_view observedBy) = 0;
    virtual SafariExtensionRecordState readState(std::string_view uid) const = 0;
    // Switches the child's Safari extension back on and answers how that ended: "reenabled",
    // "already_on", "no_record", "no_full_disk_access", "read_failed" or "write_failed".
    virtual std::string rewriteRecord(std::string_view uid, contracts::Timestamp now) = 0;
};

}  // namespace norvale::daemon
