#include "model/desktop_session_logout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvale::app {
namespace desktop_session_logout_cases {

struct Call {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    bool operator==(const Call&) const = default;
};

class RecordingRunner final : public platform::ProgramRunner {
public:
    std::vector<Call> calls;
    bool startFails = false;

    std::expected<platform::ProgramEnd, platform::SpawnError> run(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds) override {
        calls.push_back({program, arguments});
        if (startFails) return std::unexpected(platform::SpawnError{"spawn_failed", "No such file or directory"});
        return platform::ProgramEnd{.exitStatus = 1};
    }
};

TEST(LoginctlSessionLogout, EndsTheSessionByItsIdFromAnArgumentList) {
    struct Case {
        std::optional<std::string> id;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"c7", {{"/usr/bin/loginctl", {"terminate-session", "c7"}}}},
        {"42", {{"/usr/bin/loginctl", {"terminate-session", "42"}}}},
        {std::nullopt, {}},
        {"", {}},
        {"--help", {}},
        {"3 4", {}},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<RecordingRunner>();
        LoginctlSessionLogout logout({.sessionId = [&] { return c.id; }}, runner);
        logout.logOut();
        EXPECT_EQ(runner->calls, c.calls) << c.id.value_or("(none)");
    }
}

TEST(LoginctlSessionLogout, AToolThatCannotStartIsIgnored) {
    auto runner = std::make_shared<RecordingRunner>();
    runner->startFails = true;
    LoginctlSessionLogout logout({.tool = "/nowhere/loginctl", .sessionId = [] { return std::optional<std::string>("2"); }},
                                 runner);
    logout.logOut();
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].program, "/nowhere/loginctl");
}

}  // namespace desktop_session_logout_cases
}  // namespace norvale::app
