#include "cloud/sync/safeguards_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "norvale/platform/file_replacement.hpp"

namespace norvale::daemon {
namespace {

SafeguardsFileError fromFileError(platform::FileError error) { return {std::move(error.code), std::move(error.message)}; }

}  // namespace

LiveSafeguardsFileAccess::LiveSafeguardsFileAccess(bool trustOnlyRoot) : trustOnlyRoot_(trustOnlyRoot) {}

const SafeguardsFileAccess& SafeguardsFileAccess::live() {
    static const LiveSafeguardsFileAccess access(::geteuid() == 0);
    return access;
}

std::expected<SafeguardsFileContent, SafeguardsFileError> LiveSafeguardsFileAccess::read(const std::string& path) const {
    auto file = platform::readWholeFileWithStatus(path, maxBytes);
    if (!file) return std::unexpected(fromFileError(std::move(file.error())));
    if (trustOnlyRoot_ && (file->owner != 0 || (file->mode & (S_IWGRP | S_IWOTH)) != 0)) {
        return std::unexpected(
            SafeguardsFileError{"untrusted", path + " is not a file that only root owns and can write"});
    }
    return SafeguardsFileContent{.text = std::move(file->contents), .owner = file->owner, .group = file->group,
                                 .mode = file->mode};
}

std::expected<bool, SafeguardsFileError> LiveSafeguardsFileAccess::replaceIfUnchanged(const std::string& path,
                                                                                      const SafeguardsFileContent& seen,
                                                                                      std::string_view text) const {
    std::optional<SafeguardsFileError> rereadFailure;
    const platform::FileReplacement replacement{
        .mode = seen.mode,
        .owner = std::pair{seen.owner, seen.group},
        .stillWanted = [&]() -> std::expected<bool, platform::FileError> {
            auto now = read(path);
            if (!now) {
                rereadFailure = std::move(now.error());
                return false;
            }
            return now->text == seen.text;
        }};
    auto replaced = platform::replaceWholeFile(path, text, replacement);
    if (rereadFailure) return std::unexpected(std::move(*rereadFailure));
    if (!replaced) return std::unexpected(fromFileError(std::move(replaced.error())));
    return *replaced;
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
