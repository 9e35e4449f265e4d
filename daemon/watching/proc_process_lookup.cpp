#include "watching/proc_process_lookup.hpp"

#include <limits>

#include "watching/code_sign_clone.hpp"
#include "watching/app_policy_normalization.hpp"
#include "norvale/platform/exec_layout.hpp"
#include "norvale/platform/running_executables.hpp"

namespace norvale::daemon {

namespace {

// Process ids are positive 32-bit numbers; anything else names no process.
std::optional<std::int32_t> systemProcessId(std::int64_t processId) {
    if (processId <= 0 || processId > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(processId);
}

std::string withoutDotSegments(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

ProcProcessInspector::ProcProcessInspector() : ProcProcessInspector(Options{}) {}

ProcProcessInspector::ProcProcessInspector(Options options)
    : table_(std::move(options.procRoot)),
      applicationsRoot_(std::move(options.applicationsRoot)),
      accounts_(std::move(options.accounts)) {}

const platform::ProcessAccounts& ProcProcessInspector::accounts() const {
    std::call_once(accountsMade_, [this] {
        if (!accounts_) accounts_ = std::make_shared<const platform::ProcessAccounts>(table_.root());
    });
    return *accounts_;
}

std::optional<contracts::Timestamp> ProcProcessInspector::bootTime() const {
    std::call_once(bootTimeRead_, [this] { bootTime_ = table_.bootTime(); });
    return bootTime_;
}

std::optional<ProcessSnapshot> ProcProcessInspector::toSnapshot(const platform::ProcProcessRecord& record) const {
    ProcessSnapshot snapshot;
    snapshot.processId = record.processId;
    std::string name;
    if (record.executablePath && !record.executablePath->empty()) {
        const std::string resolved = resolvingCodeSignClone(*record.executablePath, applicationsRoot_);
        snapshot.executablePath = withoutDotSegments(resolved);
        snapshot.executablePathVerified = record.executablePathVerified;  // a resolved clone is the same file
        snapshot.executableFile = record.executableFile;
        name = std::filesystem::path(resolved).filename().string();
    }
    if (name.empty()) {
        if (record.shortName.empty()) return std::nullopt;
        name = record.shortName;
    }
    snapshot.appName = AppPolicyNormalization::normalize(name);
    snapshot.userSid = std::to_string(accounts().accountOf(record.processId, record.effectiveUid));
    if (const auto boot = bootTime()) snapshot.creationUtc = platform::processStartTime(*boot, record.startTicks);
    snapshot.startTicks = record.startTicks;
    snapshot.execLayout = record.execLayout;
    return snapshot;
}

std::vector<ProcessSnapshot> ProcProcessInspector::collectProcesses() const {
    std::vector<ProcessSnapshot> snapshots;
    const auto ids = table_.listProcessIds();
    snapshots.reserve(ids.size());
    for (const std::int32_t pid : ids) {
        const auto record = table_.read(pid);
        if (!record) continue;
        if (auto snapshot = toSnapshot(*record)) snapshots.push_back(std::move(*snapshot));
    }
    return snapshots;
}

std::optional<std::uint32_t> ProcProcessInspector::ownerUserId(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    const auto uid = table_.effectiveUid(*pid);
    if (!uid) return std::nullopt;
    return accounts().accountOf(*pid, *uid);
}

std::uint32_t ProcProcessInspector::accountOf(std::int64_t processId, std::uint32_t effectiveUid) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return effectiveUid;
    return accounts().accountOf(*pid, effectiveUid);
}

std::optional<ProcessExecutablePath> ProcProcessInspector::executablePath(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    const auto executable = table_.executable(*pid);
    if (!executable || executable->path.empty()) return std::nullopt;
    std::string resolved = resolvingCodeSignClone(executable->path, applicationsRoot_);
    return ProcessExecutablePath{std::move(resolved), executable->verified, executable->file};
}

std::optional<contracts::Timestamp> ProcProcessInspector::creationUtc(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    const auto ticks = table_.runningStartTicks(*pid);
    const auto boot = bootTime();
    if (!ticks || !boot) return std::nullopt;
    return platform::processStartTime(*boot, *ticks);
}

std::optional<platform::ExecLayout> ProcProcessInspector::execLayout(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.execLayout(*pid);
}

std::optional<std::uint64_t> ProcProcessInspector::startTicks(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.runningStartTicks(*pid);
}

std::vector<std::int64_t> ProcProcessInspector::listProcessIds() const {
    const auto ids = table_.listProcessIds();
    return {ids.begin(), ids.end()};
}

std::optional<std::int64_t> ProcProcessInspector::newestProcessId() const {
    const auto newest = table_.newestProcessId();
    if (!newest) return std::nullopt;
    return *newest;
}

std::optional<ProcessSnapshot> ProcProcessInspector::snapshot(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    const auto record = table_.read(*pid);
    if (!record) return std::nullopt;
    return toSnapshot(*record);
}

bool ProcProcessInspector::isAlive(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    return pid && table_.runningStartTicks(*pid).has_value();
}

std::optional<std::int64_t> ProcProcessInspector::parentProcessId(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    const auto record = table_.read(*pid);
    if (!record || record->parentProcessId <= 0) return std::nullopt;
    return record->parentProcessId;
}

std::optional<platform::ProcessLaunchFacts> ProcProcessInspector::launchFacts(
    std::int64_t processId, const std::set<std::string>& environmentNames) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.launchFacts(*pid, environmentNames);
}

std::optional<platform::ProcessFileLookup> ProcProcessInspector::lookUp(std::int64_t processId,
                                                                        std::string_view name) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.lookUp(*pid, name);
}

std::optional<std::string> ProcProcessInspector::workingFolder(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.workingFolder(*pid);
}

std::optional<ProcessStartReading> ProcProcessInspector::readAtStart(
    std::int64_t processId, const std::set<std::string>& environmentNames) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    auto reading = table_.readWithLaunch(*pid, environmentNames);
    if (!reading) return std::nullopt;
    auto process = toSnapshot(reading->record);
    if (!process) return std::nullopt;
    return ProcessStartReading{std::move(*process), std::move(reading->launchFacts), std::move(reading->workingFolder)};
}

std::optional<std::vector<std::string>> ProcProcessInspector::openFiles(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.openFiles(*pid);
}

std::optional<platform::HeldClassFiles> ProcProcessInspector::heldClassFiles(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.heldClassFiles(*pid);
}

std::optional<platform::ProcessFileText> ProcProcessInspector::readFileAsFound(std::int64_t processId,
                                                                               std::string_view name,
                                                                               std::size_t maxBytes) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.readFileAsFound(*pid, name, maxBytes);
}

std::optional<std::vector<std::string>> ProcProcessInspector::executableMappings(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.executableMappings(*pid);
}

std::optional<platform::ProcessCodeMappings> ProcProcessInspector::codeMappings(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return table_.codeMappings(*pid);
}

std::optional<bool> ProcProcessInspector::randomisesAddresses(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    return platform::randomisesAddresses(table_.root(), *pid);
}

std::optional<bool> ProcProcessInspector::inOurUserNamespace(std::int64_t processId) const {
    const auto pid = systemProcessId(processId);
    if (!pid) return std::nullopt;
    std::call_once(namespacesMade_,
                   [this] { namespaces_ = std::make_unique<const platform::ProcUserNamespaces>(table_.root()); });
    const auto ours = namespaces_->ours();
    const auto found = namespaces_->ofProcess(*pid);
    if (!ours || !found) return std::nullopt;
    return found->identity == *ours;
}

bool ProcProcessInspector::isRunning(std::string_view executableName) const {
    return platform::isExecutableRunning(executableName, table_.root());
}

}  // namespace norvale::daemon
