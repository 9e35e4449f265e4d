#include "model/local_user_database.hpp"
#include "norvale/platform/login_defs.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

class LocalUserDatabaseTest : public ::testing::Test {
protected:
    LocalUserDatabaseFiles files() const { return LocalUserDatabaseFiles::under(root_.path()); }

    platform::testing::TemporaryFolder root_;
};

TEST_F(LocalUserDatabaseTest, AdministratorsAreTheGroupsMembersThenItsPrimaryMembersEachOnce) {
    root_.write("etc/group", "root:x:0:\n"
                             "adm:x:4:syslog,parent\n"
                             "sudo:x:27:parent,helper\n"
                             "sudo:x:99:later\n"  // a second entry of the name is never used
                             "parent:x:1000:\n");
    root_.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                              "parent:x:1000:27:Parent:/home/parent:/bin/bash\n"
                              "owner:x:1001:27:Owner:/home/owner:/bin/bash\n"
                              "kid:x:1002:1002:Kid:/home/kid:/bin/bash\n");
    EXPECT_EQ(administratorNames(files()), (std::vector<std::string>{"parent", "helper", "owner"}));
}

TEST_F(LocalUserDatabaseTest, NoGroupFileOrNoAdministratorsGroupMeansNoAdministrators) {
    root_.write("etc/passwd", "parent:x:1000:27:Parent:/home/parent:/bin/bash\n");
    EXPECT_TRUE(administratorNames(files()).empty());
    root_.write("etc/group", "wheel:x:27:parent\n");
    EXPECT_TRUE(administratorNames(files()).empty());
    root_.write("etc/group", "sudo:x:27:\n");
    EXPECT_EQ(administratorNames(files()), (std::vector<std::string>{"parent"}));  // by primary group alone
}

TEST_F(LocalUserDatabaseTest, PersonAccountsLieBetweenUidMinAndUidMax) {
    root_.write("etc/login.defs", "# numbering\nUID_MIN\t\t 500\nUID_MAX  2000\nUID_MAX 1500\n");
    root_.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                              "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                              "first:x:500:500::/home/first:/bin/bash\n"
                              "#commented:x:700:700::/:/bin/sh\n"
                              "broken:x:notanumber:1::/:/bin/sh\n"
                              "short:x:800\n"
                              "last:x:1500:1500::/home/last:/bin/bash\n"
                              "beyond:x:1501:1501::/home/beyond:/bin/bash\n"
                              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    EXPECT_EQ(personAccounts(files()), (std::vector<LocalAccount>{{"first", 500}, {"last", 1500}}));
}

TEST_F(LocalUserDatabaseTest, WithoutLoginDefsTheDebianNumberingHolds) {
    root_.write("etc/passwd", "system:x:999:999::/:/bin/sh\nperson:x:1000:1000::/:/bin/sh\n"
                              "top:x:60000:60000::/:/bin/sh\nover:x:60001:60001::/:/bin/sh\n");
    EXPECT_EQ(personAccounts(files()), (std::vector<LocalAccount>{{"person", 1000}, {"top", 60000}}));
    EXPECT_EQ(platform::lastPersonUid(root_ / "etc/login.defs"), 60000u);
    std::filesystem::remove(root_ / "etc/passwd");
    EXPECT_TRUE(personAccounts(files()).empty());
}

}  // namespace
}  // namespace norvale::app
