#pragma once
// End-to-end support: a fresh local account for a child, made with the system's account tools
// under a generated name, with a uid of a person account (at least UID_MIN of /etc/login.defs). The
// account and its home are removed when the owner goes, and at once when making it went wrong
// half way; whatever of the account still runs then (a program that forked away from the test) is
// ended first, since the tools refuse to remove an account that still runs something.

#include <pwd.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "account_processes.hpp"
#include "norvale/platform/login_defs.hpp"
#include "program_run.hpp"

namespace norvale::e2e {

class ChildAccount {
public:
    static constexpr const char* useradd = "/usr/sbin/useradd";
    static constexpr const char* userdel = "/usr/sbin/userdel";

    // Makes the account "<prefix><8 hex digits>"; needs root. The error says what went wrong.
    static std::expected<std::unique_ptr<ChildAccount>, std::string> create(const std::string& prefix = "nve2e") {
        const std::string name = generatedName(prefix);
        const ToolRun made = runTool(useradd, {"--create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                                               "--comment", "Norvale end-to-end child", name});
        // From here on the account may exist, so whatever fails removes it again.
        std::unique_ptr<ChildAccount> account(new ChildAccount(name));
        if (made.exitStatus != 0) return std::unexpected("useradd " + name + " failed: " + made.output);
        const passwd* entry = ::getpwnam(name.c_str());
        if (entry == nullptr) return std::unexpected("the new account " + name + " is not in the user database");
        account->uid_ = entry->pw_uid;
        account->gid_ = entry->pw_gid;
        account->home_ = entry->pw_dir;
        const std::uint32_t firstPersonUid = platform::firstPersonUid();
        if (account->uid_ < firstPersonUid) {
            return std::unexpected("the new account " + name + " has uid " + std::to_string(account->uid_) +
                                   ", below UID_MIN " + std::to_string(firstPersonUid));
        }
        return account;
    }

    ~ChildAccount() {
        if (uid_ != 0) endEveryProcessOf(uid_);
        const ToolRun removed = runTool(userdel, {"--remove", name_});
        if (removed.exitStatus != 0 && ::getpwnam(name_.c_str()) != nullptr) {
            std::fprintf(stderr, "userdel --remove %s failed: %s\n", name_.c_str(), removed.output.c_str());
        }
    }

    ChildAccount(const ChildAccount&) = delete;
    ChildAccount& operator=(const ChildAccount&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::string& home() const { return home_; }

private:
    explicit ChildAccount(std::string name) : name_(std::move(name)) {}

    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string home_;
};

}  // namespace norvale::e2e
