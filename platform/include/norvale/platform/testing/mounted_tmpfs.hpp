#pragma once
// Test support: a tmpfs mounted in our mount namespace, unmounted when the owner goes, even when the
// test fails. Needs root; mounted() says whether the mount was made.

#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <utility>

namespace norvale::platform::testing {

class MountedTmpfs {
public:
    explicit MountedTmpfs(std::filesystem::path at, const std::string& size = "16m") : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        const std::string options = "mode=0755,size=" + size;
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~MountedTmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace norvale::platform::testing
