#include "cgroup_cell.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cgroup_files.hpp"
#include "norvale/platform/cgroup_containment.hpp"

namespace norvale::platform {

namespace {

ContainmentError cellError(std::string code, std::string_view what, int error) {
    return ContainmentError{std::move(code), std::string(what) + ": " + std::strerror(error)};
}

// Whether the held process still has its id: it has not been collected since it was held. A zombie
// still has it.
bool stillHasItsId(const ProcessHandle& process) {
    return ::syscall(SYS_pidfd_send_signal, process.descriptor.get(), 0, nullptr, 0U) == 0 || errno != ESRCH;
}

}  // namespace

CgroupCell::CgroupCell(std::filesystem::path hierarchy, std::filesystem::path parent, std::string name,
                       std::optional<std::string> home)
    : hierarchy_(std::move(hierarchy)), parent_(std::move(parent)), name_(std::move(name)), home_(std::move(home)) {}

CgroupCell::~CgroupCell() {
    // Whatever lives on here was not ended by the cell's user: it goes back, unsignalled.
    if (home_) {
        const UniqueFd folder = openFolder();
        if (const auto left = folder ? cgroup_files::processIds(folder.get()) : std::nullopt) {
            for (const std::int32_t processId : *left) (void)moveToCgroup(*home_, processId);
        }
    }
    // A cell that cannot be removed now (a process still leaving) is a left-over for the next run.
    (void)::rmdir((parent_ / name_).c_str());
}

UniqueFd CgroupCell::openFolder() const {
    return UniqueFd(::open((parent_ / name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

std::expected<void, ContainmentError> CgroupCell::add(const ProcessHandle& process) {
    if (!process.descriptor) return std::unexpected(ContainmentError{"not_held", "the process is not held"});
    const std::string id = std::to_string(process.processId);
    // Where it is now: where the cell lets go of processes, and where the move is undone should the
    // id have passed to another process before the write.
    const auto origin = cgroup_files::cgroupOfProcess(process.processId);
    if (!origin) {
        if (!stillHasItsId(process)) return std::unexpected(ContainmentError{"process_gone", "process " + id + " has ended"});
        return std::unexpected(ContainmentError{"read_failed", "the cgroup of process " + id + " cannot be read"});
    }
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("move_refused", "opening the cell", errno));
    const int error = cgroup_files::writeControl(folder.get(), "cgroup.procs", id);
    if (error == ESRCH) return std::unexpected(ContainmentError{"process_gone", "process " + id + " has ended"});
    if (error != 0) return std::unexpected(cellError("move_refused", "moving process " + id, error));
    // Ids are written, not handles: the write reached the held process only if it still has its id.
    if (!stillHasItsId(process)) {
        const auto now = cgroup_files::processIds(folder.get());
        if (now && std::ranges::find(*now, process.processId) != now->end()) {
            (void)moveToCgroup(*origin, process.processId);
        }
        return std::unexpected(ContainmentError{"process_gone", "process " + id + " has ended"});
    }
    if (!home_) home_ = *origin;
    return {};
}

std::expected<void, ContainmentError> CgroupCell::freeze() {
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("freeze_failed", "opening the cell", errno));
    if (const int error = cgroup_files::writeControl(folder.get(), "cgroup.freeze", "1")) {
        return std::unexpected(cellError("freeze_failed", "freezing", error));
    }
    return {};
}

std::expected<void, ContainmentError> CgroupCell::thaw() {
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("freeze_failed", "opening the cell", errno));
    if (const int error = cgroup_files::writeControl(folder.get(), "cgroup.freeze", "0")) {
        return std::unexpected(cellError("freeze_failed", "thawing", error));
    }
    return {};
}

std::expected<CellState, ContainmentError> CgroupCell::state() const {
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("read_failed", "opening the cell", errno));
    const auto text = cgroup_files::events(folder.get());
    if (!text) return std::unexpected(cellError("read_failed", "reading cgroup.events", text.error()));
    return CellState{.populated = cgroup_files::eventValue(*text, "populated") == "1",
                     .frozen = cgroup_files::eventValue(*text, "frozen") == "1"};
}

std::expected<std::vector<std::int32_t>, ContainmentError> CgroupCell::members() const {
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("read_failed", "opening the cell", errno));
    auto ids = cgroup_files::processIds(folder.get());
    if (!ids) return std::unexpected(ContainmentError{"read_failed", "cgroup.procs cannot be read"});
    return std::move(*ids);
}

std::expected<void, ContainmentError> CgroupCell::release(const ProcessHandle& process) {
    if (!home_) return std::unexpected(ContainmentError{"release_failed", "the cell has no home"});
    if (!process.descriptor) return std::unexpected(ContainmentError{"not_held", "the process is not held"});
    if (const int error = moveToCgroup(*home_, process.processId)) {
        if (error == ESRCH) return std::unexpected(ContainmentError{"process_gone", "the process has ended"});
        return std::unexpected(cellError("release_failed", "moving process " + std::to_string(process.processId) + " out", error));
    }
    return {};
}

std::expected<void, ContainmentError> CgroupCell::killAll() {
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("kill_failed", "opening the cell", errno));
    if (const int error = cgroup_files::writeControl(folder.get(), "cgroup.kill", "1")) {
        return std::unexpected(cellError("kill_failed", "killing the cell", error));
    }
    return {};
}

std::expected<bool, ContainmentError> CgroupCell::boundTasks(std::uint32_t margin) {
    const UniqueFd folder = openFolder();
    if (!folder) return std::unexpected(cellError("bound_failed", "opening the cell", errno));
    return boundCellTasks(folder.get(), margin);
}

int CgroupCell::moveToCgroup(const std::string& path, std::int32_t processId) const {
    const std::string folderPath = hierarchy_.string() + path;
    const UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder) return errno;
    return cgroup_files::writeControl(folder.get(), "cgroup.procs", std::to_string(processId));
}

}  // namespace norvale::platform
