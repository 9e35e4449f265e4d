#pragma once
// Which processes a process started, as the proc file system shows them. Kernels built with the
// per-thread children lists (<root>/<pid>/task/<tid>/children) answer for one process at once;
// elsewhere the parent id of every process is read. The root of the file system is a parameter,
// so tests can point it at a small tree of their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

namespace norvale::platform {

class ProcChildren {
public:
    explicit ProcChildren(std::filesystem::path procRoot = "/proc");

    // True when the kernel keeps the per-thread children lists (the calling thread's own list is
    // there, under <root>/thread-self).
    bool kernelListsChildren() const;

    // The direct children of `pid` from the children lists of all its threads, in list order
    // (threads in the order the file system lists them). Empty when the process has gone. None
    // when the kernel keeps no such lists: use childrenByParent() then.
    std::optional<std::vector<std::int32_t>> listedChildren(std::int32_t pid) const;

    // Every live process's id under its parent's id, from one reading of the whole table; each
    // list in the order the file system lists processes. Zombies and dead processes are left out.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> childrenByParent() const;

private:
    std::filesystem::path root_;
};

}  // namespace norvale::platform
