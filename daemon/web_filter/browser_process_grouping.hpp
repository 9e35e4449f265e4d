#pragma once
// Groups a sweep's processes by user and supervised browser. A browser on Linux runs many processes
// of one executable: zygotes, renderers, GPU and utility helpers beside the one main process. Only
// main processes are grouped, so that the main pid is what gets closed and reported. A process is
// a helper when its command line has a "--type=" word AND its parent runs the same executable: the
// command line alone is the process's own to forge, so a browser cannot hide by claiming to be one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitoring/orchestrator_collaborators.hpp"
#include "watching/process_snapshot.hpp"

namespace norvale::daemon {

// What the grouping needs to know of a process beyond its snapshot.
class BrowserProcessTreeReading {
public:
    virtual ~BrowserProcessTreeReading() = default;
    // The raw command line (arguments separated by NUL bytes, or one space-joined string when the
    // process rewrote it); none when it cannot be read.
    virtual std::optional<std::string> commandLine(std::int64_t processId) const = 0;
    virtual std::optional<std::int64_t> parentProcessId(std::int64_t processId) const = 0;
    // The executable the process runs; none when it cannot be read.
    virtual std::optional<std::string> executablePath(std::int64_t processId) const = 0;
};

// The reader over a proc file system (the machine's own by default).
class ProcBrowserProcessTree final : public BrowserProcessTreeReading {
public:
    explicit ProcBrowserProcessTree(std::filesystem::path procRoot = "/proc");

    std::optional<std::string> commandLine(std::int64_t processId) const override;
    std::optional<std::int64_t> parentProcessId(std::int64_t processId) const override;
    std::optional<std::string> executablePath(std::int64_t processId) const override;

private:
    std::filesystem::path procRoot_;
};

// True when one of the command line's words (split at NUL bytes and spaces) begins with "--type=".
bool hasHelperTypeWord(std::string_view commandLine);

// True when `processId` is a browser helper: a "--type=" word and a parent running the same
// executable. Anything unreadable counts as not a helper, so the process stays supervised.
bool isBrowserHelper(std::int64_t processId, const BrowserProcessTreeReading& tree);

// The processes of one user's browser.
struct BrowserProcessGroup {
    std::string uid;      // the owner, trimmed
    std::string browser;  // the table name
    std::vector<ProcessSnapshot> snapshots;  // in the order met

    std::string key() const { return uid + "|" + browser; }
};

// Groups every user's main browser processes (owner trimmed; processes without an owner, outside
// the browser table, or helpers are left out), in ascending order of their keys.
std::vector<BrowserProcessGroup> groupBrowserProcesses(const std::vector<LumiskCoordinating::BrowserProcess>& processes,
                                                       const BrowserProcessTreeReading& tree);

}  // namespace norvale::daemon
