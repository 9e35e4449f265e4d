#include "cloud/safeguards_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::daemon {
namespace {

SafeguardsFileError systemError(std::string code, std::string_view what, const std::string& path, int error) {
    return {std::move(code), std::string(what) + " " + path + ": " + std::strerror(error)};
}

}  // namespace

LiveSafeguardsFileAccess::LiveSafeguardsFileAccess(bool trustOnlyRoot) : trustOnlyRoot_(trustOnlyRoot) {}

const SafeguardsFileAccess& SafeguardsFileAccess::live() {
    static const LiveSafeguardsFileAccess access(::geteuid() == 0);
    return access;
}

std::expected<SafeguardsFileContent, SafeguardsFileError> LiveSafeguardsFileAccess::read(const std::string& path) const {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::unexpected(systemError("not_found", "cannot open", path, error));
        if (error == ELOOP) return std::unexpected(SafeguardsFileError{"not_regular", path + " is a link"});
        return std::unexpected(systemError("read_failed", "cannot open", path, error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(systemError("read_failed", "cannot inspect", path, errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(SafeguardsFileError{"not_regular", path + " is not a regular file"});
    if (trustOnlyRoot_ && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        return std::unexpected(
            SafeguardsFileError{"untrusted", path + " is not a file that only root owns and can write"});
    }

    SafeguardsFileContent content{.text = {}, .owner = info.st_uid, .group = info.st_gid, .mode = info.st_mode & 07777};
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("read_failed", "cannot read", path, errno));
        }
        if (got == 0) return content;
        if (content.text.size() + static_cast<std::size_t>(got) > maxBytes) {
            return std::unexpected(
                SafeguardsFileError{"too_large", path + " is larger than " + std::to_string(maxBytes) + " bytes"});
        }
        content.text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::expected<bool, SafeguardsFileError> LiveSafeguardsFileAccess::replaceIfUnchanged(const std::string& path,
                                                                                      const SafeguardsFileContent& seen,
                                                                                      std::string_view text) const {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string name;
    name += '.';
    name += target.filename().string();
    name += ".tmp-XXXXXX";
    std::string temporary = (folder / name).string();
    platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(systemError("write_failed", "cannot create a temporary file beside", path, errno));

    bool moved = false;
    struct RemoveUnlessMoved {
        const std::string& temporary;
        const bool& moved;
        ~RemoveUnlessMoved() {
            if (!moved) ::unlink(temporary.c_str());
        }
    } cleanup{temporary, moved};

    if (!platform::writeAll(fd.get(), text)) return std::unexpected(systemError("write_failed", "cannot write", path, errno));
    // Only root can give a file away; anyone else's new file is theirs already.
    if (::geteuid() == 0 && ::fchown(fd.get(), seen.owner, seen.group) != 0) {
        return std::unexpected(systemError("write_failed", "cannot set the owner of", path, errno));
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd.get(), seen.mode) != 0) {
        return std::unexpected(systemError("write_failed", "cannot set the permissions of", path, errno));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(systemError("write_failed", "cannot flush", path, errno));
    if (::close(fd.release()) != 0) return std::unexpected(systemError("write_failed", "cannot close", path, errno));

    auto now = read(path);
    if (!now) return std::unexpected(std::move(now.error()));
    if (now->text != seen.text) return false;

    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return std::unexpected(systemError("write_failed", "cannot move into place", path, errno));
    }
    moved = true;
    // The rename is durable only once the folder itself is flushed.
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        return std::unexpected(systemError("write_failed", "cannot flush the folder of", path, errno));
    }
    return true;
}

SafeguardsFile::SafeguardsFile(std::string path, const SafeguardsFileAccess& access)
    : path_(std::move(path)), access_(&access) {}

std::mutex& SafeguardsFile::rewriteLock() {
    static std::mutex lock;
    return lock;
}

std::expected<SafeguardsFile::Json, SafeguardsFileError> SafeguardsFile::parse(const SafeguardsFileContent& content) const {
    Json object;
    try {
        object = Json::parse(content.text);
    } catch (const Json::exception& error) {
        return std::unexpected(SafeguardsFileError{"invalid_json", path_ + " is not valid JSON: " + error.what()});
    }
    if (!object.is_object()) return std::unexpected(SafeguardsFileError{"not_a_json_object", path_ + " is not a JSON object"});
    return object;
}

std::expected<SafeguardsFile::Json, SafeguardsFileError> SafeguardsFile::readObject() const {
    auto content = access_->read(path_);
    if (!content) return std::unexpected(std::move(content.error()));
    return parse(*content);
}

std::string SafeguardsFile::serialize(const Json& object) {
    // Texts the app wrote are valid UTF-8 (the reader refused the file otherwise); replacing keeps
    // the dump from throwing on anything else.
    return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<bool, SafeguardsFileError> SafeguardsFile::edit(const Edit& edit) const {
    std::lock_guard lock(rewriteLock());
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        auto content = access_->read(path_);
        if (!content) return std::unexpected(std::move(content.error()));
        auto object = parse(*content);
        if (!object) return std::unexpected(std::move(object.error()));
        auto wanted = edit(*object);
        if (!wanted) return std::unexpected(std::move(wanted.error()));
        if (!*wanted) return false;
        auto replaced = access_->replaceIfUnchanged(path_, *content, serialize(*object));
        if (!replaced) return std::unexpected(std::move(replaced.error()));
        if (*replaced) return true;
    }
    return std::unexpected(SafeguardsFileError{
        "changed_meanwhile", path_ + " kept changing while it was being rewritten; it was left as it is"});
}

}  // namespace norvale::daemon
