#include "model/host_name.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "model/mac_system_readers.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

TEST(HostName, PrettyNameFromTheMachineInformation) {
    struct Case {
        const char* info;
        std::optional<std::string> pretty;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Kitchen\n", "Kitchen"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's laptop\"\nDEPLOYMENT=home\n", "Anna's laptop"},
        {"PRETTY_HOSTNAME='Den \\\"PC\\\"'", "Den \"PC\""},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME=   \n", std::nullopt},
        {"#PRETTY_HOSTNAME=Old\nICON_NAME=computer\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostName::prettyHostName(c.info), c.pretty) << c.info;
    }
}

TEST(HostName, FallsBackToTheNetworkNameThenMac) {
    platform::testing::TemporaryFolder folder;
    const auto withPretty = folder.write("machine-info", "PRETTY_HOSTNAME=Study\n");
    const auto withoutPretty = folder.write("other-info", "CHASSIS=desktop\n");
    EXPECT_EQ(HostName::displayName(withPretty, "box"), "Study");
    EXPECT_EQ(HostName::displayName(withoutPretty, "box"), "box");
    EXPECT_EQ(HostName::displayName(folder / "missing", "box"), "box");
    EXPECT_EQ(HostName::displayName(folder / "missing", ""), "Mac");
    EXPECT_EQ(HostName::displayName(folder / "missing", " "), "Mac");
}

TEST(LiveMacSystemReaders, ReadTheProcessRealUserAndNoSecureToken) {
    platform::testing::FakeWallClock clock;
    const auto readers = MacSystemReaders::live(clock);
    EXPECT_EQ(readers.uid(), ::getuid());
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(readers.userName(), entry->pw_name);
    EXPECT_FALSE(readers.hasSecureToken(entry->pw_name));
}

}  // namespace
}  // namespace norvale::app
