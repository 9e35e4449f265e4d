#pragma once
// What the daemon's start-up reads of its process and machine: environment variables, where its
// executable lies, users' home directories and the host name. Behind an interface so that tests run
// the start-up against an environment of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

class HostEnvironment {
public:
    virtual ~HostEnvironment() = default;

    // The value of the environment variable `name`; none when it is not set. Read on every call.
    virtual std::optional<std::string> variable(std::string_view name) const = 0;

    // The absolute directory that holds the running executable.
    virtual std::filesystem::path executableDirectory() const = 0;

    // The home directory of the account `user`, or of the effective user when `user` is empty; none
    // when there is no such account.
    virtual std::optional<std::filesystem::path> homeDirectory(std::string_view user) const = 0;

    // The name the operating system reports for this machine.
    virtual std::string hostName() const = 0;

    // This process's own environment: getenv, /proc/self/exe, the user database and gethostname.
    static const HostEnvironment& system();
};

}  // namespace norvale::daemon
