// The machine's settings that accounts and safeguards depend on: the current time zone, the first
// uid of person accounts, and the user's data folder.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "norvale/platform/current_user.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/time_zone.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;

TEST(TimeZone, NamesTheZoneFromTzThenTheLocaltimeLinkThenTheTimezoneFile) {
    testing::TemporaryFolder root;
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", root / "localtime");
    root.write("timezone", "  America/Chicago \nignored\n");
    TimeZoneSources sources{std::nullopt, root / "localtime", root / "timezone"};

    EXPECT_EQ(currentTimeZoneIdentifier(sources), "Europe/Berlin");
    sources.tzVariable = ":Asia/Tokyo";
    EXPECT_EQ(currentTimeZoneIdentifier(sources), "Asia/Tokyo");
    sources.tzVariable = "/usr/share/zoneinfo/Pacific/Auckland";
    EXPECT_EQ(currentTimeZoneIdentifier(sources), "Pacific/Auckland");
    sources.tzVariable = "";
    EXPECT_EQ(currentTimeZoneIdentifier(sources), "Europe/Berlin");
    sources.localtimeLink = root / "absent";
    EXPECT_EQ(currentTimeZoneIdentifier(sources), "America/Chicago");
    sources.timezoneFile = root / "absent";
    EXPECT_EQ(currentTimeZoneIdentifier(sources), "UTC");
}

TEST(LoginDefs, FirstPersonUidComesFromUidMinWithTheDebianDefault) {
    testing::TemporaryFolder root;
    EXPECT_EQ(firstPersonUid(root / "absent"), 1000u);
    EXPECT_EQ(firstPersonUid(root.write("plain", "# UID_MIN 10\nUID_MAX 60000\n")), 1000u);
    EXPECT_EQ(firstPersonUid(root.write("set", "UID_MIN\t\t 500\nUID_MAX 60000\n")), 500u);
    EXPECT_EQ(firstPersonUid(root.write("bad", "UID_MIN 12abc\n")), 1000u);
    EXPECT_EQ(firstPersonUid(root.write("twice", "UID_MIN 500\nUID_MIN 2000\n")), 2000u);
}

TEST(CurrentUser, DataFolderFollowsXdgDataHomeWhenAbsolute) {
    const char* saved = ::getenv("XDG_DATA_HOME");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(userDataFolder(), fs::path("/srv/data"));
    ::setenv("XDG_DATA_HOME", "relative", 1);
    const auto fromHome = userDataFolder();
    ASSERT_TRUE(fromHome.has_value());
    EXPECT_EQ(fromHome->filename(), "share");
    EXPECT_EQ(fromHome->parent_path().filename(), ".local");

    if (restore) ::setenv("XDG_DATA_HOME", restore->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace norvale::platform
