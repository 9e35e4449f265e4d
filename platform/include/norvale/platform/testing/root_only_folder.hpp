#pragma once

// Test support: a fresh folder that only root may write, in a place no account may write above
// (unlike the shared temporary folder, which would make every path in it writable to whoever asks
// whether a user may write at or above a path), removed with everything in it when the owner goes.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace norvale::platform::testing {

class RootOnlyFolder {
public:
    // `name` begins the folder's name; a random ending follows.
    explicit RootOnlyFolder(std::string_view name = "norvale-root-only") {
        std::string pattern = "/var/lib/" + std::string(name) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    ~RootOnlyFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RootOnlyFolder(const RootOnlyFolder&) = delete;
    RootOnlyFolder& operator=(const RootOnlyFolder&) = delete;

    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace norvale::platform::testing
