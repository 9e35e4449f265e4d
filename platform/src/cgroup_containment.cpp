#include "norvale/platform/cgroup_containment.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "cgroup_cell.hpp"
#include "cgroup_files.hpp"
#include "decimal_number.hpp"
#include "norvale/platform/proc_process_table.hpp"
#include "small_file_at.hpp"

namespace norvale::platform {

namespace {

bool isCgroup2(const char* path) {
    struct statfs info {};
    return ::statfs(path, &info) == 0 && info.f_type == CGROUP2_SUPER_MAGIC;
}

ContainmentError containmentError(std::string code, const std::string& what, int error) {
    return ContainmentError{std::move(code), what + ": " + std::strerror(error)};
}

// A process as a run of it names itself in its cells: "<pid>-<start ticks>".
std::optional<std::string> runNameOf(std::int32_t processId) {
    const auto record = ProcProcessTable().read(processId);
    if (!record) return std::nullopt;
    return std::to_string(processId) + "-" + std::to_string(record->startTicks);
}

// Whether the run that named a cell `name` ("<pid>-<start ticks>-<n>...") still runs.
bool runStillRuns(std::string_view name) {
    const std::size_t first = name.find('-');
    const std::size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    const auto processId = parseNumber<std::int32_t>(name.substr(0, first));
    if (!processId || *processId < 1) return false;
    return runNameOf(*processId) == name.substr(0, second);
}

// The names of the cells below `folder` whose runs have gone.
std::vector<std::string> leftOverNames(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    if (listed < 0) return names;
    DIR* const entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (entry->d_type != DT_DIR || name == "." || name == "..") continue;
        if (!runStillRuns(name)) names.emplace_back(name);
    }
    ::closedir(entries);
    return names;
}

}  // namespace

std::optional<std::uint32_t> cellSubjectOf(std::string_view cellName) {
    const std::size_t mark = cellName.rfind("-uid");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view digits = cellName.substr(mark + 4);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    return parseNumber<std::uint32_t>(digits);
}

std::optional<std::filesystem::path> findCgroup2Hierarchy() {
    if (isCgroup2("/sys/fs/cgroup")) return std::filesystem::path("/sys/fs/cgroup");
    if (isCgroup2("/sys/fs/cgroup/unified")) return std::filesystem::path("/sys/fs/cgroup/unified");
    return std::nullopt;
}

std::optional<std::string> unifiedCgroupOf(std::string_view procCgroupText) {
    while (!procCgroupText.empty()) {
        const std::size_t end = std::min(procCgroupText.find('\n'), procCgroupText.size());
        const std::string_view line = procCgroupText.substr(0, end);
        procCgroupText.remove_prefix(std::min(end + 1, procCgroupText.size()));
        if (!line.starts_with("0::")) continue;
        const std::string_view path = line.substr(3);
        if (!path.starts_with('/')) return std::nullopt;
        return std::string(path);
    }
    return std::nullopt;
}

CgroupContainment::CgroupContainment(std::filesystem::path hierarchy, std::filesystem::path folder,
                                     UniqueFd folderFd, std::string runName,
                                     std::expected<void, ContainmentError> taskBounds)
    : hierarchy_(std::move(hierarchy)), folder_(std::move(folder)), folderFd_(std::move(folderFd)),
      runName_(std::move(runName)), taskBounds_(std::move(taskBounds)) {}

std::expected<std::unique_ptr<CgroupContainment>, ContainmentError> CgroupContainment::open() {
    const auto hierarchy = findCgroup2Hierarchy();
    if (!hierarchy) return std::unexpected(ContainmentError{"no_cgroup2", "no cgroup v2 hierarchy is mounted"});
    return open(*hierarchy);
}

std::expected<std::unique_ptr<CgroupContainment>, ContainmentError> CgroupContainment::open(
    const std::filesystem::path& hierarchy, std::string_view folderName) {
    const UniqueFd self(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const SmallFileText text = self ? readSmallFileAt(self.get(), "cgroup", 64 * 1024) : SmallFileText{};
    const auto own = text.text ? unifiedCgroupOf(*text.text) : std::nullopt;
    const auto runName = runNameOf(static_cast<std::int32_t>(::getpid()));
    if (!own || !runName) {
        return std::unexpected(ContainmentError{"own_cgroup_unknown", "this process's cgroup cannot be read"});
    }
    // A daemon that has moved into its leaf keeps its endings beside it.
    std::filesystem::path base = *own;
    if (base.filename() == daemonLeafName) base = base.parent_path();
    const bool baseIsTop = base == "/";
    const std::string basePath = hierarchy.string() + (baseIsTop ? std::string() : base.string());
    const std::filesystem::path folder = basePath + "/" + std::string(folderName);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(containmentError("folder_failed", "making " + folder.string(), errno));
    }
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folderFd) return std::unexpected(containmentError("folder_failed", "opening " + folder.string(), errno));
    struct statfs info {};
    if (::fstatfs(folderFd.get(), &info) != 0 || info.f_type != CGROUP2_SUPER_MAGIC) {
        return std::unexpected(ContainmentError{"folder_failed", folder.string() + " is no cgroup v2 folder"});
    }
    std::expected<void, ContainmentError> taskBounds;
    const UniqueFd baseFd(::open(basePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    const auto enabled = baseFd ? enableCellTaskBounds(baseFd.get(), folderFd.get(), static_cast<std::int32_t>(::getpid()), baseIsTop)
                                : std::unexpected(containmentError("bound_failed", "opening " + basePath, errno));
    if (!enabled) {
        taskBounds = std::unexpected(enabled.error());
    } else if (!*enabled) {
        taskBounds = std::unexpected(ContainmentError{"bound_failed", "the pids controller is not on this hierarchy"});
    }
    return std::unique_ptr<CgroupContainment>(
        new CgroupContainment(hierarchy, folder, std::move(folderFd), *runName, std::move(taskBounds)));
}

std::expected<std::unique_ptr<ContainmentCell>, ContainmentError> CgroupContainment::newCell(std::uint32_t subjectUid) {
    // One count for every containment of the process: two of them share its run's name.
    static std::atomic<std::uint64_t> cellsMade{0};
    const std::string name = runName_ + "-" + std::to_string(cellsMade++) + "-uid" + std::to_string(subjectUid);
    if (::mkdirat(folderFd_.get(), name.c_str(), 0755) != 0) {
        return std::unexpected(containmentError("cell_failed", "making cell " + name, errno));
    }
    return std::make_unique<CgroupCell>(hierarchy_, folder_, name);
}

std::vector<LeftOverCell> CgroupContainment::takeLeftOvers() {
    std::vector<LeftOverCell> taken;
    for (std::string& name : leftOverNames(folderFd_.get())) {
        const auto subject = cellSubjectOf(name);
        auto held = std::make_unique<CgroupCell>(hierarchy_, folder_, name, std::string("/"));
        taken.push_back(LeftOverCell{std::move(name), subject, std::move(held)});
    }
    return taken;
}

}  // namespace norvale::platform
