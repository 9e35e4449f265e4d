#include "model/account_password_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "norvale/platform/testing/temporary_folder.hpp"
#include <pwd.h>
#include <unistd.h>

#include "norvale/platform/captured_program_run.hpp"

namespace norvale::app {
namespace {

// A local account made for one test with a known password, removed when the test ends however it
// ends.
class PasswordTestAccount {
public:
    explicit PasswordTestAccount(const std::string& password)
        : name_("nvpw" + std::to_string(::getpid() % 100000)) {
        run("/usr/sbin/userdel", {"-f", name_});  // a leftover of an interrupted run
        created_ = run("/usr/sbin/useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", name_});
        if (!created_) return;
        if (!setPassword(password)) return;
        const passwd* entry = ::getpwnam(name_.c_str());
        if (entry == nullptr) return;
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        ready_ = true;
    }
    ~PasswordTestAccount() {
        if (created_) run("/usr/sbin/userdel", {"-f", name_});
    }
    PasswordTestAccount(const PasswordTestAccount&) = delete;
    PasswordTestAccount& operator=(const PasswordTestAccount&) = delete;

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }

    // Runs the password probe switched to this account; its exit status, or -1. The account runs a
    // copy in a folder it may pass through: the build folder may lie where it cannot (root's home).
    int checkAs(const std::string& password) const {
        namespace fs = std::filesystem;
        const platform::testing::TemporaryFolder folder;
        const fs::path probe = folder.path() / "password-probe";
        std::error_code failed;
        fs::copy_file(NORVALE_PASSWORD_PROBE, probe, failed);
        const auto readAndRun = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(folder.path(), readAndRun, failed);
        fs::permissions(probe, readAndRun, failed);
        const auto ran = platform::runCapturingOutput(
            "/usr/bin/setpriv", {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
                                 "/usr/bin/env", "NORVALE_PROBE_PASSWORD=" + password, probe.string(), name_});
        if (!ran || !ran->end.exitStatus) return -1;
        if (*ran->end.exitStatus == 2) ADD_FAILURE() << ran->output;
        return *ran->end.exitStatus;
    }

private:
    static bool run(const std::string& program, const std::vector<std::string>& arguments) {
        const auto ran = platform::runCapturingOutput(program, arguments);
        return ran && ran->end.succeeded();
    }

    // chpasswd reads "name:password" lines from its input, which a captured run leaves empty: a
    // shell hands the line over through a pipe.
    bool setPassword(const std::string& password) const {
        return run("/bin/sh", {"-c", "printf '%s:%s\\n' \"$1\" \"$2\" | /usr/sbin/chpasswd", "sh", name_, password});
    }

    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool created_ = false;
    bool ready_ = false;
};

TEST(AccountPasswordCheckRealAccountTest, TheSignedInAccountsOwnPasswordIsCheckedInTheProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a test account";
    const std::string password = "correct horse 'battery' \"staple\"";
    PasswordTestAccount account(password);
    ASSERT_TRUE(account.ready()) << "could not make the test account";

    EXPECT_EQ(account.checkAs(password), 0) << "the right password";
    EXPECT_EQ(account.checkAs(password + "!"), 1) << "a wrong password";
}

TEST(AccountPasswordCheck, APasswordWithANulByteIsWrongWithoutAsking) {
    EXPECT_EQ(checkAccountPassword("root", std::string("abc\0def", 7)), false);
}

}  // namespace
}  // namespace norvale::app
