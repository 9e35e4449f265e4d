#pragma once
// Exec opens from the kernel's file notices (fanotify): every file system mounted in our mount
// namespace is marked for opens made to exec, and each notice brings the process and a descriptor
// of the very file, read and closed at once. File systems mounted only in another namespace (a
// child's own) are not ours to mark, nor are those a process serves (served_file_systems.hpp):
// execs of their files are not told.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norvale/platform/exec_opens.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

struct ExecOpenSourceError {
    // "not_root", "unsupported" (a kernel without exec notices or whole-file-system marks),
    // "init_failed", "mount_table_unreadable", "mark_failed" (the root file system could not be marked)
    std::string code;
    std::string message;
};

class FanotifyExecOpens final : public ExecOpenSource {
public:
    // Opens the notices and marks every file system of our mount table once; one that cannot be
    // marked is noted in unmarked(), except the root file system, whose failure fails the open.
    // A file system that a process serves is never marked ("served_by_process"): the mark would
    // ask it, and no walk to a mount point passes through one. Only root may.
    static std::expected<std::unique_ptr<FanotifyExecOpens>, ExecOpenSourceError> open();

    std::array<pollfd, 2> pollDescriptors() const override;
    ExecOpenBatch handle(std::span<const pollfd> polled, const ProcessFilter& wanted = {}) override;
    ExecOpenBatch drain(const ProcessFilter& wanted = {}) override;
    std::vector<UnmarkedFileSystem> unmarked() const override { return unmarked_; }

    // Marks the file systems of our mount table as it is now. Marking one again changes nothing, so
    // every one is marked: a file system mounted in place of one unmounted may reuse its device
    // number, and no other sign tells the two apart.
    void renewMarks();

private:
    FanotifyExecOpens(UniqueFd notices, UniqueFd mountTable, UniqueFd ownDescriptors, UniqueFd rootFolder)
        : notices_(std::move(notices)),
          mountTable_(std::move(mountTable)),
          ownDescriptors_(std::move(ownDescriptors)),
          rootFolder_(std::move(rootFolder)) {}

    struct RootMark {
        bool marked = false;
        int error = 0;  // why not, when an errno tells
    };
    // One marking pass over the mount table; fills unmarked_ and tells how the root file system fared.
    std::expected<RootMark, ExecOpenSourceError> markFileSystems();
    // Takes the notices of one read, `bytes` long, into `batch`.
    void takeNotices(std::span<const std::byte> bytes, const ProcessFilter& wanted, ExecOpenBatch& batch);
    // The exec open that a notice of `processId` shows, read from `file`; none when it cannot be read.
    std::optional<ExecOpen> describe(std::int32_t processId, int file) const;
    // The kernel's name of our descriptor `fd`; empty when it cannot be read.
    std::string nameOfDescriptor(int fd) const;

    UniqueFd notices_;
    UniqueFd mountTable_;      // /proc/self/mountinfo, which polls POLLPRI when our mounts change
    UniqueFd ownDescriptors_;  // /proc/self/fd, for the names of descriptors
    UniqueFd rootFolder_;      // our root, where the walks to mount points start
    std::string tableText_;    // the mount table's text, its storage kept between passes
    std::vector<UnmarkedFileSystem> unmarked_;
    bool failed_ = false;
};

}  // namespace norvale::platform
