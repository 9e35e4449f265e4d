#include "desktop/session_agent_name.hpp"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "norvale/platform/process_identity.hpp"
#include "support/fake_desktop.hpp"

namespace norvale::agent {
namespace {

using testing::FakeDesktop;
using testing::waitUntil;

const platform::ProcProcessIdentities processes;
// The agents of these tests are this test program: its connections are the agent's own, and the
// fake desktop program is a stranger.
const SessionAgentIdentity identity = SessionAgentIdentity::ofThisProcess(processes);

QString agentName() {
    return QString::fromUtf8(SessionAgentBus::serviceName.data(), static_cast<qsizetype>(SessionAgentBus::serviceName.size()));
}

// Asks from a thread of its own, as another process would: the owner answers on this thread's
// event loop, which the ask must not block.
std::optional<std::string> askFromElsewhere(QDBusConnection bus, std::chrono::milliseconds timeout =
                                                                     SessionAgentBus::answerTimeout) {
    auto asked =
        std::async(std::launch::async, [bus, timeout] { return askRunningAgentToShow(bus, identity, timeout); });
    EXPECT_TRUE(waitUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return asked.get();
}

TEST(SessionAgentIdentityTest, OnlyAProcessOfTheAgentsUserRunningTheAgentsExecutableIsTheAgent) {
    testing::qtApplication();
    const auto uid = static_cast<std::uint32_t>(::geteuid());
    QProcess sleeper;
    sleeper.start("/usr/bin/sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const auto sleeping = static_cast<pid_t>(sleeper.processId());
    QProcess ended;
    ended.start("/usr/bin/true");
    ASSERT_TRUE(ended.waitForFinished());
    const auto gone = static_cast<pid_t>(ended.processId());
    // /usr/bin/sleep stands in for the installed agent.
    const SessionAgentIdentity installed(processes, uid, {"/usr/bin/sleep"});

    struct Case {
        const char* what;
        const SessionAgentIdentity& identity;
        pid_t pid;
        std::uint32_t uid;
        bool recognised;
    };
    const Case cases[] = {
        {"this agent's own executable", identity, ::getpid(), uid, true},
        {"the same executable under another user", identity, ::getpid(), uid + 1, false},
        {"another program of the same user", identity, sleeping, uid, false},
        {"the installed agent", installed, sleeping, uid, true},
        {"the installed agent of another user", installed, sleeping, uid + 1, false},
        {"a process that has ended", installed, gone, uid, false},
        {"no process", identity, 0, uid, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.identity.recognises(c.pid, c.uid), c.recognised) << c.what;
    }
    EXPECT_EQ(installed.describe(sleeping, uid),
              "pid " + std::to_string(sleeping) + " (/usr/bin/sleep) of uid " + std::to_string(uid));
    EXPECT_EQ(installed.describe(gone, uid), "pid " + std::to_string(gone) + " of uid " + std::to_string(uid));
    sleeper.kill();
    sleeper.waitForFinished();
}

class SessionAgentNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.failure(); }

    FakeDesktop desktop;
};

TEST_F(SessionAgentNameTest, TheFirstAgentOwnsTheNameAndALaterStartShowsItsWindow) {
    int firstShown = 0;
    int secondShown = 0;
    SessionAgentName first(desktop.connect("first"), identity, [&] { ++firstShown; });
    SessionAgentName second(desktop.connect("second"), identity, [&] { ++secondShown; });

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
        SessionAgentName ended(bus, identity, [] {});
        ASSERT_EQ(ended.claim(), SessionAgentClaim::owned);
    }
    int shown = 0;
    SessionAgentName next(desktop.connect("next"), identity, [&] { ++shown; });
    EXPECT_EQ(next.claim(), SessionAgentClaim::owned);
    EXPECT_EQ(askFromElsewhere(desktop.connect("ask")), std::nullopt);
    EXPECT_EQ(shown, 1);
}

TEST_F(SessionAgentNameTest, ShowingWithoutARunningAgentSaysWhyAndStartsNothing) {
    const auto noAgent = askFromElsewhere(desktop.connect("nobody"));
    ASSERT_TRUE(noAgent.has_value());
    EXPECT_EQ(*noAgent, "no agent runs in this session");

    // A name held by the agent's own program that serves nothing under it.
    auto squatter = desktop.connect("squatter");
    ASSERT_TRUE(squatter.interface()->registerService(agentName()).isValid());
    const auto noAnswer = askFromElsewhere(desktop.connect("asker"), std::chrono::milliseconds(2000));
    ASSERT_TRUE(noAnswer.has_value());
    EXPECT_TRUE(noAnswer->starts_with("the running agent did not answer: ")) << *noAnswer;

    auto noBus = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/norvale-bus"), "no-session-bus-name");
    SessionAgentName without(noBus, identity, [] {});
    EXPECT_EQ(without.claim(), SessionAgentClaim::noBus);
    const auto failed = askRunningAgentToShow(noBus, identity);
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->starts_with("there is no session bus")) << *failed;
    QDBusConnection::disconnectFromBus("no-session-bus-name");
}

// A child's program that took the name first and answers for the agent keeps no agent away, and is
// never the one asked to show the window.
class StrangerHoldingTheNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.failure(); }

    FakeDesktop desktop{{.holdingAgentName = true}};
};

TEST_F(StrangerHoldingTheNameTest, TheAgentRunsBesideItServesTheWindowAndTakesTheNameWhenItGoes) {
    int shown = 0;
    int laterShown = 0;
    auto bus = desktop.connect("agent");
    SessionAgentName agent(bus, identity, [&] { ++shown; });
    ASSERT_EQ(agent.claim(), SessionAgentClaim::heldByStranger);
    EXPECT_NE(agent.stranger().find(FakeDesktop::programPath), std::string::npos) << agent.stranger();

    EXPECT_EQ(askFromElsewhere(desktop.connect("show from the menu")), std::nullopt);
    EXPECT_EQ(shown, 1);

    // A later start defers to the running agent, which waits for the name ahead of it.
    SessionAgentName later(desktop.connect("later"), identity, [&] { ++laterShown; });
    EXPECT_EQ(later.claim(), SessionAgentClaim::heldElsewhere);
    EXPECT_EQ(askFromElsewhere(desktop.connect("second start")), std::nullopt);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(laterShown, 0);
    EXPECT_TRUE(desktop.calls("ShowStatusWindow").empty()) << "the stranger was asked";

    desktop.releaseAgentName();
    auto observer = desktop.connect("observer");
    EXPECT_TRUE(waitUntil([&] { return observer.interface()->serviceOwner(agentName()).value() == bus.baseService(); }))
        << "the running agent takes the name once the stranger lets go";
}

TEST_F(StrangerHoldingTheNameTest, ShowingAsksNoStranger) {
    const auto failed = askFromElsewhere(desktop.connect("show from the menu"));
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->starts_with("no agent runs in this session (its name is held by pid ")) << *failed;
    EXPECT_NE(failed->find(FakeDesktop::programPath), std::string::npos) << *failed;
    EXPECT_TRUE(desktop.calls("ShowStatusWindow").empty());
}

}  // namespace
}  // namespace norvale::agent
