#include "web_filter/browser_process_grouping.hpp"

#include <map>

#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/whole_file.hpp"
#include "web_filter/lumisk_supervised_browsers.hpp"

namespace norvale::daemon {
namespace {

// The kernel caps what it shows of a command line well below this.
constexpr std::size_t maxCommandLineBytes = 256 * 1024;

constexpr std::string_view helperTypeWord = "--type=";

std::optional<std::int32_t> asProcPid(std::int64_t processId) {
    if (processId <= 0 || processId > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(processId);
}

}  // namespace

ProcBrowserProcessTree::ProcBrowserProcessTree(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

std::optional<std::string> ProcBrowserProcessTree::commandLine(std::int64_t processId) const {
    const auto pid = asProcPid(processId);
    if (!pid) return std::nullopt;
    auto bytes = platform::readWholeFile(procRoot_ / std::to_string(*pid) / "cmdline", maxCommandLineBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::int64_t> ProcBrowserProcessTree::parentProcessId(std::int64_t processId) const {
    const auto pid = asProcPid(processId);
    if (!pid) return std::nullopt;
    const auto record = platform::ProcProcessTable(procRoot_).read(*pid);
    if (!record) return std::nullopt;
    return record->parentProcessId;
}

std::optional<std::string> ProcBrowserProcessTree::executablePath(std::int64_t processId) const {
    const auto pid = asProcPid(processId);
    if (!pid) return std::nullopt;
    auto executable = platform::ProcProcessTable(procRoot_).executable(*pid);
    if (!executable) return std::nullopt;
    return std::move(executable->path);
}

bool hasHelperTypeWord(std::string_view commandLine) {
    std::size_t start = 0;
    while (start <= commandLine.size()) {
        std::size_t end = commandLine.find_first_of(std::string_view("\0 ", 2), start);
        if (end == std::string_view::npos) end = commandLine.size();
        if (commandLine.substr(start, end - start).starts_with(helperTypeWord)) return true;
        start = end + 1;
    }
    return false;
}

bool isBrowserHelper(std::int64_t processId, const BrowserProcessTreeReading& tree) {
    const auto commandLine = tree.commandLine(processId);
    if (!commandLine || !hasHelperTypeWord(*commandLine)) return false;
    const auto parent = tree.parentProcessId(processId);
    if (!parent || *parent <= 0 || *parent == processId) return false;
    const auto own = tree.executablePath(processId);
    const auto parents = tree.executablePath(*parent);
    return own && parents && !own->empty() && *own == *parents;
}

std::vector<BrowserProcessGroup> groupBrowserProcesses(const std::vector<LumiskCoordinating::BrowserProcess>& processes,
                                                       const BrowserProcessTreeReading& tree) {
    std::map<std::string, BrowserProcessGroup> byKey;
    for (const LumiskCoordinating::BrowserProcess& process : processes) {
        const std::string uid(contracts::UnicodeText::trimmed(process.snapshot.userSid));
        if (uid.empty()) continue;
        auto browser = LumiskSupervisedBrowsers::browserOf(process.snapshot.appName, process.bundleId);
        if (!browser) continue;
        // Only browser processes reach /proc, so a sweep of thousands reads a handful of files.
        if (isBrowserHelper(process.snapshot.processId, tree)) continue;
        BrowserProcessGroup& group = byKey[uid + "|" + *browser];
        if (group.uid.empty()) {
            group.uid = uid;
            group.browser = std::move(*browser);
        }
        group.snapshots.push_back(process.snapshot);
    }
    std::vector<BrowserProcessGroup> groups;
    groups.reserve(byKey.size());
    for (auto& [key, group] : byKey) groups.push_back(std::move(group));
    return groups;
}

}  // namespace norvale::daemon
