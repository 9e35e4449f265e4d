#include "norvale/platform/logind_session_reader.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_login_manager.hpp"
#include "norvale/platform/testing/private_bus.hpp"

namespace norvale::platform {
namespace {

using testing::FakeLoginManager;
using testing::PrivateBus;

LoginSession desktop() {
    return {.id = "2",
            .uid = 1001,
            .userName = "mia",
            .seat = "seat0",
            .type = "wayland",
            .sessionClass = "user",
            .state = "active",
            .active = true,
            .lockedHint = false,
            .idleHint = true,
            .idleSinceHintMonotonic = 123'456'789};
}

LoginSession shell() {
    return {.id = "c7", .uid = 1002, .userName = "leo", .type = "tty", .sessionClass = "user", .state = "online"};
}

TEST(LogindSessionReaderTest, NoBusGivesNoAnswer) {
    const testing::TemporaryFolder folder;
    const LogindSessionReader reader("unix:path=" + (folder / "nothing-listens-here").string());
    EXPECT_EQ(reader.sessions(), std::nullopt);
}

TEST(LogindSessionReaderTest, ABusWithoutTheLoginManagerGivesNoAnswer) {
    const PrivateBus bus;
    EXPECT_EQ(LogindSessionReader(bus.address()).sessions(), std::nullopt);
}

TEST(LogindSessionReaderTest, NobodyLoggedInGivesAnEmptyList) {
    const PrivateBus bus;
    const FakeLoginManager manager(bus.address(), {});
    EXPECT_EQ(LogindSessionReader(bus.address()).sessions(), std::vector<LoginSession>{});
}

TEST(LogindSessionReaderTest, ReadsEverySessionWithItsPropertiesInTheManagersOrder) {
    const PrivateBus bus;
    LoginSession locked = desktop();
    locked.id = "5";
    locked.uid = 1003;
    locked.userName = "ana";
    locked.type = "x11";
    locked.state = "online";
    locked.active = false;
    locked.lockedHint = true;
    locked.idleHint = false;
    locked.idleSinceHintMonotonic = 0;
    const FakeLoginManager manager(bus.address(), {shell(), desktop(), locked});

    const auto sessions = LogindSessionReader(bus.address()).sessions();
    ASSERT_TRUE(sessions.has_value());
    EXPECT_EQ(*sessions, (std::vector<LoginSession>{shell(), desktop(), locked}));
}

TEST(LogindSessionReaderTest, ASessionThatEndedAfterTheListIsLeftOut) {
    const PrivateBus bus;
    const FakeLoginManager manager(bus.address(), {shell(), desktop()}, {"c7"});
    EXPECT_EQ(LogindSessionReader(bus.address()).sessions(), std::vector<LoginSession>{desktop()});
}

TEST(LogindSessionReaderTest, RecordsOfAnUnknownSeatGiveNoUser) {
    EXPECT_EQ(LogindSessionReader().activeSeatUserFromRecords("seat-that-does-not-exist"), std::nullopt);
}

}  // namespace
}  // namespace norvale::platform
