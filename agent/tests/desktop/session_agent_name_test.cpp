#include "desktop/session_agent_name.hpp"

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "support/fake_desktop.hpp"

namespace norvale::agent {
namespace {

using testing::FakeDesktop;
using testing::waitUntil;

// Asks from a thread of its own, as another process would: the owner answers on this thread's
// event loop, which the ask must not block.
std::optional<std::string> askFromElsewhere(QDBusConnection bus, std::chrono::milliseconds timeout =
                                                                     SessionAgentBus::answerTimeout) {
    auto asked = std::async(std::launch::async, [bus, timeout] { return askRunningAgentToShow(bus, timeout); });
    EXPECT_TRUE(waitUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return asked.get();
}

class SessionAgentNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.failure(); }

    FakeDesktop desktop;
};

TEST_F(SessionAgentNameTest, TheFirstAgentOwnsTheNameAndALaterStartShowsItsWindow) {
    int firstShown = 0;
    int secondShown = 0;
    SessionAgentName first(desktop.connect("first"), [&] { ++firstShown; });
    SessionAgentName second(desktop.connect("second"), [&] { ++secondShown; });

    EXPECT_EQ(first.claim(), SessionAgentClaim::owned);
    EXPECT_EQ(first.claim(), SessionAgentClaim::owned) << "claiming again changes nothing";
    EXPECT_EQ(second.claim(), SessionAgentClaim::heldElsewhere);

    EXPECT_EQ(askFromElsewhere(desktop.connect("second start")), std::nullopt);
    EXPECT_EQ(askFromElsewhere(desktop.connect("show from the menu")), std::nullopt);
    EXPECT_EQ(firstShown, 2);
    EXPECT_EQ(secondShown, 0);
}

TEST_F(SessionAgentNameTest, TheNameIsFreeAgainOnceItsAgentHasGone) {
    auto bus = desktop.connect("gone");
    {
        SessionAgentName ended(bus, [] {});
        ASSERT_EQ(ended.claim(), SessionAgentClaim::owned);
    }
    int shown = 0;
    SessionAgentName next(desktop.connect("next"), [&] { ++shown; });
    EXPECT_EQ(next.claim(), SessionAgentClaim::owned);
    EXPECT_EQ(askFromElsewhere(desktop.connect("ask")), std::nullopt);
    EXPECT_EQ(shown, 1);
}

TEST_F(SessionAgentNameTest, ShowingWithoutARunningAgentSaysWhyAndStartsNothing) {
    const auto noAgent = askFromElsewhere(desktop.connect("nobody"));
    ASSERT_TRUE(noAgent.has_value());
    EXPECT_EQ(*noAgent, "no agent runs in this session");

    // A name held by a program that serves nothing under it.
    auto squatter = desktop.connect("squatter");
    const auto name = QString::fromUtf8(SessionAgentBus::serviceName.data(),
                                        static_cast<qsizetype>(SessionAgentBus::serviceName.size()));
    ASSERT_TRUE(squatter.interface()->registerService(name).isValid());
    const auto noAnswer = askFromElsewhere(desktop.connect("asker"), std::chrono::milliseconds(2000));
    ASSERT_TRUE(noAnswer.has_value());
    EXPECT_TRUE(noAnswer->starts_with("the running agent did not answer: ")) << *noAnswer;

    auto noBus = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/norvale-bus"), "no-session-bus-name");
    SessionAgentName without(noBus, [] {});
    EXPECT_EQ(without.claim(), SessionAgentClaim::noBus);
    const auto failed = askRunningAgentToShow(noBus);
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->starts_with("there is no session bus")) << *failed;
    QDBusConnection::disconnectFromBus("no-session-bus-name");
}

}  // namespace
}  // namespace norvale::agent
