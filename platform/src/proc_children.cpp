#include "norvale/platform/proc_children.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "norvale/platform/unique_fd.hpp"
#include "small_file_at.hpp"

namespace norvale::platform {

namespace {

// A children list holds one id per child; a stat line is short. Both are capped so that one
// process cannot cost much.
constexpr std::size_t maxChildrenBytes = 1024 * 1024;
constexpr std::size_t maxStatBytes = 64 * 1024;

std::optional<std::int32_t> parseId(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

// The numeric entries of the folder `fd`, in listing order. Read straight from the kernel: a
// directory stream would first copy the descriptor and look at it, a few calls for every process
// of a walk.
std::vector<std::int32_t> numericEntries(int fd) {
    std::vector<std::int32_t> ids;
    alignas(dirent64) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (const auto id = parseId(entry->d_name)) ids.push_back(*id);
            at += entry->d_reclen;
        }
    }
    return ids;
}

// "pid (name) state ppid ...": the name may hold spaces and parentheses, so the fields are counted
// from the last ")". None for a zombie or dead process, or a line that does not parse.
std::optional<std::int32_t> liveParentFromStat(std::string_view stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    const std::size_t stateAt = rest.find_first_not_of(' ');
    if (stateAt == std::string_view::npos) return std::nullopt;
    const char state = rest[stateAt];
    if (state == 'Z' || state == 'X') return std::nullopt;
    rest = rest.substr(stateAt + 1);
    const std::size_t parentAt = rest.find_first_not_of(' ');
    if (parentAt == std::string_view::npos) return std::nullopt;
    const std::size_t parentEnd = std::min(rest.find(' ', parentAt), rest.size());
    std::int32_t parent = 0;
    const auto text = rest.substr(parentAt, parentEnd - parentAt);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parent);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parent;
}

}  // namespace

ProcChildren::ProcChildren(std::filesystem::path procRoot) : root_(std::move(procRoot)) {}

bool ProcChildren::kernelListsChildren() const {
    const std::string own = root_.native() + "/thread-self/children";
    return ::access(own.c_str(), F_OK) == 0;
}

std::optional<std::vector<std::int32_t>> ProcChildren::listedChildren(std::int32_t pid) const {
    std::vector<std::int32_t> children;
    if (pid < 1) return children;
    const std::string tasksPath = root_.native() + "/" + std::to_string(pid) + "/task";
    const UniqueFd tasksFolder(::open(tasksPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasksFolder) return children;  // the process has gone
    for (const std::int32_t thread : numericEntries(tasksFolder.get())) {
        const UniqueFd threadFolder(
            ::openat(tasksFolder.get(), std::to_string(thread).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!threadFolder) continue;  // the thread ended meanwhile
        const SmallFileText list = readSmallFileAt(threadFolder.get(), "children", maxChildrenBytes);
        // The thread is there but has no list: the kernel keeps none.
        if (!list.text && list.openError == ENOENT) return std::nullopt;
        if (!list.text) continue;
        std::string_view words(*list.text);
        while (!words.empty()) {
            const std::size_t start = words.find_first_not_of(" \n");
            if (start == std::string_view::npos) break;
            const std::size_t end = std::min(words.find_first_of(" \n", start), words.size());
            if (const auto child = parseId(words.substr(start, end - start))) children.push_back(*child);
            words = words.substr(end);
        }
    }
    return children;
}

std::unordered_map<std::int32_t, std::vector<std::int32_t>> ProcChildren::childrenByParent() const {
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> byParent;
    const UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return byParent;
    for (const std::int32_t pid : numericEntries(root.get())) {
        const UniqueFd folder(::openat(root.get(), std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) continue;  // it has gone
        const SmallFileText stat = readSmallFileAt(folder.get(), "stat", maxStatBytes);
        if (!stat.text) continue;
        if (const auto parent = liveParentFromStat(*stat.text)) byParent[*parent].push_back(pid);
    }
    return byParent;
}

}  // namespace norvale::platform
