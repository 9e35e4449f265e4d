#pragma once
// Test support: a real local account made with useradd (with its home and a group of its own) under
// a name of the test's prefix and the test process's id, removed with its home when the owner goes.
// Needs root. Removal is forced: a process of its uid (another test's, which may pick the same uid)
// must not keep it.

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "norvale/platform/program_runner.hpp"

namespace norvale::daemon::testing {

class TemporaryAccount {
public:
    // Makes the account "<prefix><6 hex digits of the process id>"; the error says what went wrong.
    static std::expected<std::unique_ptr<TemporaryAccount>, std::string> create(const std::string& prefix) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(::getpid()) & 0xFFFFFFu);
        std::unique_ptr<TemporaryAccount> account(new TemporaryAccount(prefix + suffix));
        const auto made = account->runner_.run(
            "/usr/sbin/useradd", {"--create-home", "--user-group", "--shell", "/usr/sbin/nologin", account->name_},
            std::chrono::seconds(30));
        if (!made || !made->succeeded()) return std::unexpected("useradd " + account->name_ + " failed");
        const passwd* entry = ::getpwnam(account->name_.c_str());
        if (entry == nullptr) return std::unexpected("the new account " + account->name_ + " is not in the user database");
        account->uid_ = entry->pw_uid;
        account->gid_ = entry->pw_gid;
        account->home_ = entry->pw_dir;
        return account;
    }

    ~TemporaryAccount() {
        (void)runner_.run("/usr/sbin/userdel", {"--force", "--remove", name_}, std::chrono::seconds(30));
    }
    TemporaryAccount(const TemporaryAccount&) = delete;
    TemporaryAccount& operator=(const TemporaryAccount&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::filesystem::path& home() const { return home_; }

private:
    explicit TemporaryAccount(std::string name) : name_(std::move(name)) {}

    platform::SpawningProgramRunner runner_;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::filesystem::path home_;
};

}  // namespace norvale::daemon::testing
