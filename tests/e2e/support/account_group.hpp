#pragma once
// End-to-end support: a fresh group of the machine with one account in it, made with the system's
// group tools under a generated name, so that a child may write where the group may. The group is
// removed when the owner goes, and at once when making it went wrong half way.

#include <grp.h>
#include <sys/types.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "program_run.hpp"

namespace norvale::e2e {

class AccountGroup {
public:
    static constexpr const char* groupadd = "/usr/sbin/groupadd";
    static constexpr const char* groupdel = "/usr/sbin/groupdel";
    static constexpr const char* gpasswd = "/usr/bin/gpasswd";

    // Makes the group "<prefix><8 hex digits>" and adds the account `member` to it; needs root. The
    // error says what went wrong.
    static std::expected<std::unique_ptr<AccountGroup>, std::string> create(const std::string& member,
                                                                           const std::string& prefix = "nve2eg") {
        const std::string name = generatedName(prefix);
        const ToolRun added = runTool(groupadd, {name});
        // From here on the group may exist, so whatever fails removes it again.
        std::unique_ptr<AccountGroup> made(new AccountGroup(name));
        if (added.exitStatus != 0) return std::unexpected("groupadd " + name + " failed: " + added.output);
        const group* entry = ::getgrnam(name.c_str());
        if (entry == nullptr) return std::unexpected("the new group " + name + " is not in the group database");
        made->gid_ = entry->gr_gid;
        const ToolRun joined = runTool(gpasswd, {"--add", member, name});
        if (joined.exitStatus != 0) {
            return std::unexpected("gpasswd --add " + member + " " + name + " failed: " + joined.output);
        }
        return made;
    }

    ~AccountGroup() {
        const ToolRun removed = runTool(groupdel, {name_});
        if (removed.exitStatus != 0 && ::getgrnam(name_.c_str()) != nullptr) {
            std::fprintf(stderr, "groupdel %s failed: %s\n", name_.c_str(), removed.output.c_str());
        }
    }

    AccountGroup(const AccountGroup&) = delete;
    AccountGroup& operator=(const AccountGroup&) = delete;

    const std::string& name() const { return name_; }
    gid_t gid() const { return gid_; }

private:
    explicit AccountGroup(std::string name) : name_(std::move(name)) {}

    std::string name_;
    gid_t gid_ = 0;
};

}  // namespace norvale::e2e
