#include "norvale/platform/logind_session_terminator.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/logind_session_reader.hpp"
#include "norvale/platform/testing/fake_login_manager.hpp"
#include "norvale/platform/testing/private_bus.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

using testing::FakeLoginManager;
using testing::PrivateBus;

LoginSession sessionOf(std::string id, std::uint32_t uid) {
    return {.id = std::move(id), .uid = uid, .userName = "user" + std::to_string(uid), .seat = "seat0",
            .type = "tty", .sessionClass = "user", .state = "active", .active = true};
}

TEST(LogindSessionTerminatorTest, AsksTheManagerToEndTheUsersSessions) {
    const PrivateBus bus;
    const FakeLoginManager manager(bus.address(), {sessionOf("1", 1001), sessionOf("c2", 1002), sessionOf("3", 1001)});
    const LogindSessionTerminator terminator(bus.address());

    ASSERT_TRUE(terminator.terminateUser(1001).has_value());
    EXPECT_EQ(manager.terminatedUsers(), std::vector<std::uint32_t>{1001});
    EXPECT_EQ(LogindSessionReader(bus.address()).sessions(), std::vector<LoginSession>{sessionOf("c2", 1002)});
}

TEST(LogindSessionTerminatorTest, ARefusalIsAnAnswerAndNoManagerIsNone) {
    const PrivateBus bus;
    const LogindSessionTerminator terminator(bus.address());

    const auto nobodyServes = terminator.terminateUser(1001);
    ASSERT_FALSE(nobodyServes.has_value());
    EXPECT_FALSE(nobodyServes.error().answered) << nobodyServes.error().message;

    const FakeLoginManager manager(bus.address(), {sessionOf("1", 1001)});
    const auto unknownUser = terminator.terminateUser(1002);
    ASSERT_FALSE(unknownUser.has_value());
    EXPECT_TRUE(unknownUser.error().answered);
    EXPECT_EQ(unknownUser.error().message, "org.freedesktop.login1.NoSuchUser: User not logged in");
    EXPECT_TRUE(manager.terminatedUsers().empty());
}

TEST(LogindSessionTerminatorTest, NoBusIsNoAnswer) {
    const testing::TemporaryFolder folder;
    const auto failure =
        LogindSessionTerminator("unix:path=" + (folder / "nothing-listens-here").string()).terminateUser(1001);
    ASSERT_FALSE(failure.has_value());
    EXPECT_FALSE(failure.error().answered);
}

}  // namespace
}  // namespace norvale::platform
