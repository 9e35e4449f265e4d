#include "norvale/platform/served_paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor_read.hpp"

namespace norvale::platform {

std::error_code servedFileSystemError() { return std::make_error_code(std::errc::operation_would_block); }

std::error_code errorOf(const WalkStop& stop) {
    return stop.atServedMount() ? servedFileSystemError() : std::error_code(stop.error, std::generic_category());
}

std::expected<UniqueFd, WalkStop> openNamedEntry(std::string_view path, bool followLast) {
    if (path.starts_with('/')) return openInOurView(path, followLast);
    const OurMounts& ours = OurMounts::shared();
    return openAvoidingServed(AT_FDCWD, path, WalkScope::ourRoot, followLast,
                              [&ours](std::uint64_t mountId) { return ours.kindOf(mountId); });
}

std::optional<struct stat> namedEntryStatus(std::string_view path, bool followLast) {
    const auto entry = openNamedEntry(path, followLast);
    struct stat info {};
    if (!entry || ::fstat(entry->get(), &info) != 0) return std::nullopt;
    return info;
}

UniqueFd reopenEntry(int entry, int flags) {
    // The kernel's link for the descriptor leads to the very entry it holds, by no name.
    const std::string link = "/proc/self/fd/" + std::to_string(entry);
    return UniqueFd(::open(link.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

std::expected<std::string, FileError> readNamedFile(std::string_view path, std::size_t maxBytes, LinkPolicy links) {
    const std::string shown(path);
    const auto failed = [&shown](std::string code, const char* what, int error) {
        return std::unexpected(FileError{std::move(code), std::string(what) + " " + shown + ": " + std::strerror(error)});
    };
    const auto entry = openNamedEntry(path, links == LinkPolicy::follow);
    if (!entry) {
        if (entry.error().atServedMount()) {
            return std::unexpected(FileError{"read_failed", shown + " lies on a file system that a process serves"});
        }
        const int error = entry.error().error;
        if (error == ENOENT || error == ENOTDIR) return failed("not_found", "cannot open", error);
        return failed("read_failed", "cannot open", error);
    }
    struct stat info {};
    if (::fstat(entry->get(), &info) != 0) return failed("read_failed", "cannot inspect", errno);
    if (S_ISLNK(info.st_mode)) return std::unexpected(FileError{"not_regular", shown + " is a link"});
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{"not_regular", shown + " is not a regular file"});
    const UniqueFd file = reopenEntry(entry->get(), O_RDONLY);
    if (!file) return failed("read_failed", "cannot open", errno);
    auto contents = readToEnd(file.get(), maxBytes);
    if (contents) return std::move(*contents);
    if (contents.error().tooLarge()) {
        return std::unexpected(FileError{"too_large", shown + " is larger than " + std::to_string(maxBytes) + " bytes"});
    }
    return failed("read_failed", "cannot read", contents.error().error);
}

}  // namespace norvale::platform
