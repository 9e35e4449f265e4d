// The one view of who is at the machine: the login manager's sessions where it answers, and the
// running programs (which the engine then counts as time at the machine) where it does not.

#include "monitoring/console_view.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

class FixedConsole final : public ConsoleSessionProbe {
public:
    explicit FixedConsole(std::optional<std::vector<ConsoleSession>> sessions) : sessions_(std::move(sessions)) {}
    std::optional<std::vector<ConsoleSession>> sessions() const override { return sessions_; }

private:
    std::optional<std::vector<ConsoleSession>> sessions_;
};

// Processes of the given owners (pids from 100 on); counts its listings.
class OwnersOnly final : public ProcessInspector {
public:
    explicit OwnersOnly(std::vector<std::string> owners) : owners_(std::move(owners)) {}
    std::vector<std::int64_t> listProcessIds() const override {
        ++listings;
        std::vector<std::int64_t> pids;
        for (std::size_t i = 0; i < owners_.size(); ++i) pids.push_back(100 + static_cast<std::int64_t>(i));
        return pids;
    }
    std::vector<ProcessSnapshot> collectProcesses() const override { return {}; }
    std::optional<std::uint32_t> ownerUserId(std::int64_t pid) const override {
        const std::size_t index = static_cast<std::size_t>(pid - 100);
        if (pid < 100 || index >= owners_.size()) return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(owners_[index]));
    }
    std::optional<ProcessExecutablePath> executablePath(std::int64_t) const override { return std::nullopt; }
    std::optional<contracts::Timestamp> creationUtc(std::int64_t) const override { return std::nullopt; }

    mutable int listings = 0;

private:
    std::vector<std::string> owners_;
};

ConsoleSession sessionOf(std::uint32_t uid, bool onConsole, bool screenLocked = false) {
    return {.uid = uid, .userName = "kid", .onConsole = onConsole, .screenLocked = screenLocked, .loginDone = true};
}

TEST(ConsoleViewTest, TheLoginManagerDecidesWhereItAnswersAndRunningProgramsWhereItDoesNot) {
    using Sessions = std::optional<std::vector<ConsoleSession>>;
    struct Case {
        const char* name;
        bool withProbe;
        Sessions sessions;
        std::vector<std::string> programOwners;
        std::string_view state;  // of subject 1001
        bool listed;             // the processes were listed
    };
    const Case cases[] = {
        {"in front", true, Sessions{{sessionOf(1001, true)}}, {}, "on_console", false},
        {"in front, locked", true, Sessions{{sessionOf(1001, true, true)}}, {}, "screen_locked", false},
        {"behind another user", true, Sessions{{sessionOf(1001, false)}}, {"1001"}, "background", false},
        {"signed in nowhere, programs running", true, Sessions{std::vector<ConsoleSession>{}}, {"1001"},
         "not_signed_in", false},
        {"no answer, programs running", true, std::nullopt, {"0", "1001"}, "on_console", true},
        {"no answer, only another's programs", true, std::nullopt, {"1002"}, "not_signed_in", true},
        {"no probe, programs running", false, std::nullopt, {"1001"}, "on_console", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FixedConsole probe(c.sessions);
        const OwnersOnly processes(c.programOwners);
        const ConsoleView view(c.withProbe ? &probe : nullptr, processes);

        EXPECT_EQ(view.sessions().has_value(), c.sessions.has_value());
        EXPECT_EQ(view.state("1001"), c.state);
        EXPECT_EQ(view.isAtTheMachine("1001"), c.state == "on_console" || c.state == "screen_locked");
        EXPECT_EQ(view.state("1003"), "not_signed_in") << "no session and no program";
        EXPECT_EQ(processes.listings, c.listed ? 1 : 0) << "listed once for every question, or not at all";
    }
}

}  // namespace
}  // namespace norvale::daemon
