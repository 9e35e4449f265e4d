#include "norvale/platform/folder_walk_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "norvale/platform/random_bytes.hpp"
#include "norvale/platform/served_paths.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/write_all.hpp"
#include "descriptor_read.hpp"

namespace norvale::platform {
namespace {

FolderWalkError errorFor(int error, const std::string& what) {
    std::string code = "read_failed";
    if (error == ENOENT) code = "not_found";
    else if (error == EACCES || error == EPERM) code = "access_denied";
    else if (error == ELOOP || error == ENOTDIR) code = "unsafe";
    return {std::move(code), what + ": " + std::strerror(error)};
}

FolderWalkError errorFor(const WalkStop& stop, const std::string& what) {
    if (stop.atServedMount()) return {"read_failed", what + ": it lies on a file system that a process serves"};
    return errorFor(stop.error, what);
}

// The entry `name` in `folder`, opened without reading and not followed when it is a link, with
// its status; never one on, or reached through, a file system that a process serves: the user
// whose folder it is may have mounted one there and stopped its server.
struct HeldEntry {
    UniqueFd entry;
    struct stat status {};
};

std::expected<HeldEntry, WalkStop> holdEntry(int folder, const std::string& name) {
    const OurMounts& ours = OurMounts::shared();
    auto entry = openAvoidingServed(folder, name, WalkScope::inFolder, false,
                                    [&ours](std::uint64_t mountId) { return ours.kindOf(mountId); });
    if (!entry) return std::unexpected(entry.error());
    HeldEntry held;
    held.entry = std::move(*entry);
    if (::fstat(held.entry.get(), &held.status) != 0) return std::unexpected(WalkStop{errno});
    return held;
}

// The folder that holds the file (opened without reading), and the file's own name, reached step
// by step from `base`.
struct WalkedFolder {
    UniqueFd folder;
    std::string fileName;
};

std::expected<WalkedFolder, FolderWalkError> walkToFolder(const std::filesystem::path& base,
                                                          const std::filesystem::path& relative) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "/") continue;
        if (name == "..") return std::unexpected(FolderWalkError{"unsafe", "a path with \"..\" is refused"});
        names.push_back(name);
    }
    if (names.empty()) return std::unexpected(FolderWalkError{"unsafe", "no file name below " + base.string()});

    auto start = openNamedEntry(base.native(), true);
    if (!start) return std::unexpected(errorFor(start.error(), "cannot open " + base.string()));
    struct stat status {};
    if (::fstat(start->get(), &status) != 0) return std::unexpected(errorFor(errno, "cannot open " + base.string()));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(errorFor(ENOTDIR, "cannot open " + base.string()));
    UniqueFd folder = std::move(*start);
    std::filesystem::path reached = base;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        reached /= names[i];
        const std::string what = "cannot open folder " + reached.string();
        auto next = holdEntry(folder.get(), names[i]);
        if (!next) return std::unexpected(errorFor(next.error(), what));
        if (S_ISLNK(next->status.st_mode)) return std::unexpected(errorFor(ELOOP, what));
        if (!S_ISDIR(next->status.st_mode)) return std::unexpected(errorFor(ENOTDIR, what));
        folder = std::move(next->entry);
    }
    return WalkedFolder{std::move(folder), names.back()};
}

std::string temporaryName(const std::string& fileName) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "." + fileName + ".";
    unsigned char bytes[8];
    fillRandomBytes(bytes);
    for (const unsigned char byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 0xF];
    }
    return name + ".tmp";
}

}  // namespace

std::expected<std::string, FolderWalkError> readFileBelow(const std::filesystem::path& base,
                                                          const std::filesystem::path& relative, std::size_t maxBytes) {
    auto walked = walkToFolder(base, relative);
    if (!walked) return std::unexpected(walked.error());
    const std::string shown = (base / relative).string();

    const auto held = holdEntry(walked->folder.get(), walked->fileName);
    if (!held) return std::unexpected(errorFor(held.error(), "cannot open " + shown));
    if (S_ISLNK(held->status.st_mode)) return std::unexpected(errorFor(ELOOP, "cannot open " + shown));
    if (!S_ISREG(held->status.st_mode)) return std::unexpected(FolderWalkError{"unsafe", shown + " is not a regular file"});
    const UniqueFd file = reopenEntry(held->entry.get(), O_RDONLY);
    if (!file) return std::unexpected(errorFor(errno, "cannot open " + shown));
    auto contents = readToEnd(file.get(), maxBytes);
    if (contents) return std::move(*contents);
    if (contents.error().tooLarge()) {
        return std::unexpected(
            FolderWalkError{"too_large", shown + " is larger than " + std::to_string(maxBytes) + " bytes"});
    }
    return std::unexpected(errorFor(contents.error().error, "cannot read " + shown));
}

std::expected<void, FolderWalkError> replaceFileBelow(const std::filesystem::path& base,
                                                      const std::filesystem::path& relative, std::string_view contents,
                                                      const ReplacementOwner& owner) {
    auto walked = walkToFolder(base, relative);
    if (!walked) {
        FolderWalkError error = walked.error();
        if (error.code == "read_failed") error.code = "write_failed";
        return std::unexpected(error);
    }
    const int folder = walked->folder.get();
    const std::string& name = walked->fileName;
    const std::string shown = (base / relative).string();

    gid_t group = owner.groupWhenNew;
    mode_t mode = owner.modeWhenNew;
    const auto former = holdEntry(folder, name);
    // A file system served at the name itself would make the replacement wait as well.
    if (!former && former.error().atServedMount()) {
        return std::unexpected(FolderWalkError{"write_failed", "cannot replace " + shown +
                                                                   ": it lies on a file system that a process serves"});
    }
    if (former && S_ISREG(former->status.st_mode)) {
        group = former->status.st_gid;
        mode = former->status.st_mode & 07777;
    }
    // The child could otherwise hand itself a set-id file of its own through the daemon.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);

    const std::string temporary = temporaryName(name);
    UniqueFd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        FolderWalkError error = errorFor(errno, "cannot create a file beside " + shown);
        if (error.code == "read_failed") error.code = "write_failed";
        return std::unexpected(error);
    }
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        return std::unexpected(FolderWalkError{"write_failed", what + " " + shown + ": " + std::strerror(error)});
    };
    if (!writeAll(file.get(), contents)) return fail("cannot write");
    if (::fchown(file.get(), owner.owner, group) != 0) return fail("cannot set the owner of");
    if (::fchmod(file.get(), mode) != 0) return fail("cannot set the permissions of");
    if (::fsync(file.get()) != 0) return fail("cannot sync");
    file.reset();
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail("cannot replace");
    // The folder is held without reading: synced through a descriptor that reads it.
    if (const UniqueFd listing = reopenEntry(folder, O_RDONLY | O_DIRECTORY)) ::fsync(listing.get());
    return {};
}

}  // namespace norvale::platform
