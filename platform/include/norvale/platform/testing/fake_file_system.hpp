#pragma once
// Test support: the system's file system with chosen operations made to fail, and every call named
// in order.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "norvale/platform/file_system.hpp"

namespace norvale::platform::testing {

class FakeFileSystem final : public FileSystem {
public:
    // Operation names are the method names: "openForAppend", "moveWithoutReplacing", ...
    void failWith(const std::string& operation, std::error_code error) {
        std::lock_guard lock(mutex_);
        failures_[operation] = error;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::expected<struct stat, std::error_code> linkStatus(const std::filesystem::path& path) const override {
        if (auto e = step("linkStatus")) return std::unexpected(e);
        return real_.linkStatus(path);
    }
    std::expected<struct stat, std::error_code> status(int fd) const override {
        if (auto e = step("status")) return std::unexpected(e);
        return real_.status(fd);
    }
    std::error_code createFolders(const std::filesystem::path& path, mode_t mode) const override {
        if (auto e = step("createFolders")) return e;
        return real_.createFolders(path, mode);
    }
    std::error_code createFolder(const std::filesystem::path& path, mode_t mode) const override {
        if (auto e = step("createFolder")) return e;
        return real_.createFolder(path, mode);
    }
    std::expected<UniqueFd, std::error_code> openFolder(const std::filesystem::path& path) const override {
        if (auto e = step("openFolder")) return std::unexpected(e);
        return real_.openFolder(path);
    }
    std::expected<UniqueFd, std::error_code> openForAppend(const std::filesystem::path& path,
                                                           mode_t mode) const override {
        if (auto e = step("openForAppend")) return std::unexpected(e);
        return real_.openForAppend(path, mode);
    }
    std::error_code moveWithoutReplacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) const override {
        if (auto e = step("moveWithoutReplacing")) return e;
        return real_.moveWithoutReplacing(from, to);
    }
    std::error_code remove(const std::filesystem::path& path) const override {
        if (auto e = step("remove")) return e;
        return real_.remove(path);
    }
    std::expected<std::vector<FolderEntry>, std::error_code> listFolder(
        const std::filesystem::path& path) const override {
        if (auto e = step("listFolder")) return std::unexpected(e);
        return real_.listFolder(path);
    }
    std::error_code changeMode(int fd, mode_t mode) const override {
        if (auto e = step("changeMode")) return e;
        return real_.changeMode(fd, mode);
    }
    std::error_code changeOwner(int fd, uid_t owner, gid_t group) const override {
        if (auto e = step("changeOwner")) return e;
        return real_.changeOwner(fd, owner, group);
    }

private:
    std::error_code step(const std::string& operation) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(operation);
        const auto found = failures_.find(operation);
        return found == failures_.end() ? std::error_code{} : found->second;
    }

    SystemFileSystem real_;
    mutable std::mutex mutex_;
    std::map<std::string, std::error_code> failures_;
    mutable std::vector<std::string> calls_;
};

}  // namespace norvale::platform::testing
