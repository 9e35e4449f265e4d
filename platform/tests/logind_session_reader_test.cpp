#include "norvale/platform/logind_session_reader.hpp"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "norvale/platform/testing/fake_login_manager.hpp"
#include "norvale/platform/testing/private_bus.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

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

// How many connections the bus at `address` has, this question's own among them.
int connectionsOn(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return -1;
    int count = -1;
    sd_bus_message* reply = nullptr;
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0 &&
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        count = 0;
        const char* name = nullptr;
        while (sd_bus_message_read(reply, "s", &name) > 0) {
            if (std::string_view(name).starts_with(':')) ++count;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return count;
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

TEST(LogindSessionReaderTest, ALoginManagerThatComesLaterIsReadOnTheSameConnection) {
    const PrivateBus bus;
    const LogindSessionReader reader(bus.address());
    EXPECT_EQ(reader.sessions(), std::nullopt);
    EXPECT_EQ(reader.sessions(), std::nullopt);
    const FakeLoginManager manager(bus.address(), {desktop()});
    EXPECT_EQ(reader.sessions(), std::vector<LoginSession>{desktop()});
    // The manager's, the reader's and the question's.
    EXPECT_EQ(connectionsOn(bus.address()), 3);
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

TEST(LogindSessionReaderTest, ReadsShareOneConnection) {
    const PrivateBus bus;
    const FakeLoginManager manager(bus.address(), {desktop()});
    const LogindSessionReader reader(bus.address());
    for (int read = 0; read < 3; ++read) ASSERT_EQ(reader.sessions(), std::vector<LoginSession>{desktop()});
    // The manager's, the reader's and the question's.
    EXPECT_EQ(connectionsOn(bus.address()), 3);
}

TEST(LogindSessionReaderTest, ReadsOnANewConnectionAfterTheBusRestarted) {
    const testing::TemporaryFolder folder;
    const auto socket = folder / "bus";
    std::optional<LogindSessionReader> reader;
    {
        const PrivateBus bus(socket);
        const FakeLoginManager manager(bus.address(), {desktop()});
        reader.emplace("unix:path=" + socket.string());
        ASSERT_EQ(reader->sessions(), std::vector<LoginSession>{desktop()});
    }
    EXPECT_EQ(reader->sessions(), std::nullopt);  // no bus at all now

    const PrivateBus bus(socket);
    const FakeLoginManager manager(bus.address(), {shell()});
    EXPECT_EQ(reader->sessions(), std::vector<LoginSession>{shell()});
}

TEST(LogindSessionReaderTest, AConnectionBrokenUnnoticedIsReplacedWithinTheSameRead) {
    const testing::TemporaryFolder folder;
    const auto socket = folder / "bus";
    std::optional<LogindSessionReader> reader;
    {
        const PrivateBus bus(socket);
        const FakeLoginManager manager(bus.address(), {desktop()});
        reader.emplace("unix:path=" + socket.string());
        ASSERT_EQ(reader->sessions(), std::vector<LoginSession>{desktop()});
    }
    // The reader still holds its connection to the bus that went; the first read after the restart
    // must not fail on it.
    const PrivateBus bus(socket);
    const FakeLoginManager manager(bus.address(), {shell()});
    EXPECT_EQ(reader->sessions(), std::vector<LoginSession>{shell()});
}

TEST(LogindSessionReaderTest, ThreadsReadingAtOnceAllGetTheSessions) {
    const PrivateBus bus;
    const FakeLoginManager manager(bus.address(), {shell(), desktop()});
    const LogindSessionReader reader(bus.address());
    const std::vector<LoginSession> expected{shell(), desktop()};
    std::vector<int> wrong(4, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < wrong.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int read = 0; read < 25; ++read) {
                    if (reader.sessions() != expected) ++wrong[t];
                }
            });
        }
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_EQ(connectionsOn(bus.address()), 3);
}

TEST(LogindSessionReaderTest, RecordsOfAnUnknownSeatGiveNoUser) {
    EXPECT_EQ(LogindSessionReader().activeSeatUserFromRecords("seat-that-does-not-exist"), std::nullopt);
}

}  // namespace
}  // namespace norvale::platform
