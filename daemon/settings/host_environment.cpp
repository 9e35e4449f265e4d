#include "settings/host_environment.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <system_error>
#include <vector>

namespace norvale::daemon {
namespace {

// The user database entry's home of `user` (the effective user when empty).
std::optional<std::filesystem::path> homeFromUserDatabase(std::string_view user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int error = user.empty()
                              ? ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)
                              : ::getpwnam_r(std::string(user).c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

class SystemHostEnvironment final : public HostEnvironment {
public:
    std::optional<std::string> variable(std::string_view name) const override {
        const char* value = ::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::filesystem::path executableDirectory() const override {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error && executable.is_absolute()) return executable.parent_path();
        // Without /proc the working directory is the best base there is.
        return std::filesystem::current_path(error);
    }

    std::optional<std::filesystem::path> homeDirectory(std::string_view user) const override {
        return homeFromUserDatabase(user);
    }

    std::string hostName() const override {
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return {};
        return name;
    }
};

}  // namespace

const HostEnvironment& HostEnvironment::system() {
    static const SystemHostEnvironment environment;
    return environment;
}

}  // namespace norvale::daemon
