#include "model/privileged_helper_client.hpp"

#include <gtest/gtest.h>

#include "fake_helper_programs.hpp"

namespace norvale::app {
namespace {

using testing::FakeHelperPrograms;
using Words = std::vector<std::string>;

// Words a shell or a careless split would change.
const Words awkwardArguments = {
    "activate",
    "/run/user/1000/norvale vantor/norvale-safeguards-1.json",
    "O'Brien's \"Mac\"",
    "back\\slash \\' \\\"",
    "line\nbreak",
    "-leading-dash",
    "--disable-internal-agent",
    "\xC3\x28 invalid \xFF UTF-8",
    "",
    "$(touch pwned) `id` ; | & *",
};

enum class Route { silent, prompt };

std::string routeName(const ::testing::TestParamInfo<Route>& info) {
    return info.param == Route::silent ? "Silent" : "Prompt";
}

class HelperRoutes : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override { fakes.probeAnswers(GetParam() == Route::silent ? 0 : 1); }

    FakeHelperPrograms fakes;
    PrivilegedHelperClient client{fakes.programs()};
};

TEST_P(HelperRoutes, EveryArgumentReachesTheHelperByteForByteThroughTheRightProgram) {
    fakes.helperWrites("done\n");
    const auto output = client.run(awkwardArguments);
    ASSERT_TRUE(output.has_value()) << output.error().description();
    EXPECT_EQ(*output, "done\n");
    EXPECT_EQ(fakes.calls("helper"), std::vector<Words>{awkwardArguments});

    const Words probe = {"-n", "/usr/bin/true"};
    Words script = {"/bin/bash", fakes.helper().string()};
    script.insert(script.end(), awkwardArguments.begin(), awkwardArguments.end());
    if (GetParam() == Route::silent) {
        Words sudoRun = {"-n"};
        sudoRun.insert(sudoRun.end(), script.begin(), script.end());
        EXPECT_EQ(fakes.calls("sudo"), (std::vector<Words>{probe, sudoRun}));
        EXPECT_TRUE(fakes.calls("pkexec").empty()) << "a cached ticket never prompts";
    } else {
        Words pkexecRun = {"--disable-internal-agent"};
        pkexecRun.insert(pkexecRun.end(), script.begin(), script.end());
        EXPECT_EQ(fakes.calls("sudo"), std::vector<Words>{probe}) << "only the probe goes through sudo";
        EXPECT_EQ(fakes.calls("pkexec"), std::vector<Words>{pkexecRun});
    }
}

TEST_P(HelperRoutes, ManyMegabytesOfOutputComeBackWhole) {
    const std::string big = std::string(4 * 1024 * 1024, 'x') + "\nVERDICT vantor_uninstall=removed\n";
    fakes.helperWrites(big);
    const auto output = client.run({"uninstall"});
    ASSERT_TRUE(output.has_value());
    EXPECT_TRUE(*output == big) << "got " << output->size() << " bytes";
}

TEST_P(HelperRoutes, OutputIsDecodedAsUtf8WithInvalidBytesReplaced) {
    fakes.helperWrites("caf\xC3\xA9 \xFF!");
    EXPECT_EQ(client.run({"repair-all"}), "caf\xC3\xA9 \xEF\xBF\xBD!");
}

TEST_P(HelperRoutes, ACommandLineIsSplitAtSpacesAndEmptyPiecesDropped) {
    EXPECT_TRUE(client.runCommand("  install-daemon  extra ").has_value());
    EXPECT_TRUE(client.runCommand("   ").has_value());
    EXPECT_EQ(fakes.calls("helper"), (std::vector<Words>{{"install-daemon", "extra"}, {}}));
}

INSTANTIATE_TEST_SUITE_P(Both, HelperRoutes, ::testing::Values(Route::silent, Route::prompt), routeName);

// How a run ends, on each route.
struct OutcomeCase {
    std::string name;
    Route route;
    std::string helperOutput;
    int helperStatus = 0;
    std::optional<int> pkexecStatus{};  // pkexec answers this itself, without running the helper
    std::string pkexecText{};
    std::expected<std::string, HelperError> expected;
};

class HelperOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(HelperOutcomes, EndAsTheFailureTableSays) {
    const auto& c = GetParam();
    FakeHelperPrograms fakes;
    fakes.probeAnswers(c.route == Route::silent ? 0 : 1);
    fakes.helperWrites(c.helperOutput, c.helperStatus);
    if (c.pkexecStatus) fakes.pkexecAnswers(*c.pkexecStatus, c.pkexecText);
    const auto result = PrivilegedHelperClient(fakes.programs()).run({"demote-admin", "kid"});
    EXPECT_EQ(result, c.expected);
    if (!result && !c.expected) {
        EXPECT_EQ(result.error().description(), c.expected.error().description());
    }
}

const std::unexpected<HelperError> failed(std::string text) { return std::unexpected(HelperError::helperFailed(std::move(text))); }

INSTANTIATE_TEST_SUITE_P(
    Table, HelperOutcomes,
    ::testing::Values(
        OutcomeCase{"SilentSuccessReturnsTheOutput", Route::silent, "demoted kid\n", 0, {}, {}, "demoted kid\n"},
        OutcomeCase{"SilentSuccessWithoutOutputIsEmpty", Route::silent, "", 0, {}, {}, ""},
        OutcomeCase{"SilentNonZeroExitCarriesTheOutput", Route::silent, "no such user: kid\n", 4, {}, {},
                    failed("no such user: kid\n")},
        OutcomeCase{"PromptSuccessReturnsTheOutput", Route::prompt, "demoted kid\n", 0, {}, {}, "demoted kid\n"},
        OutcomeCase{"PromptSuccessWithoutOutputIsEmpty", Route::prompt, "", 0, {}, {}, ""},
        OutcomeCase{"PromptNonZeroExitCarriesTheOutput", Route::prompt, "no such user: kid\n", 4, {}, {},
                    failed("no such user: kid\n")},
        OutcomeCase{"PromptNonZeroExitWithoutOutputSaysHelperFailed", Route::prompt, "", 4, {}, {},
                    failed("Helper failed.")},
        OutcomeCase{"DismissedAuthorizationIsCancelled", Route::prompt, "", 0, 126, "", std::unexpected(HelperError::cancelled())},
        OutcomeCase{"RefusedAuthorizationCarriesPkexecsText", Route::prompt, "", 0, 127,
                    "Error executing command as another user: Not authorized\n",
                    failed("Error executing command as another user: Not authorized\n")}),
    [](const auto& info) { return info.param.name; });

TEST(HelperClient, CancellationHasItsOwnCodeAndSentence) {
    const auto error = HelperError::cancelled();
    EXPECT_EQ(error.kind(), HelperError::Kind::cancelled);
    EXPECT_EQ(error.code(), "cancelled");
    EXPECT_EQ(error.description(), "Administrator authorization was cancelled.");
    EXPECT_EQ(HelperError::helperFailed("x").code(), "helper_failed");
}

TEST(HelperClient, AProbeThatCannotStartTakesThePromptPath) {
    FakeHelperPrograms fakes;
    auto programs = fakes.programs();
    programs.sudo = fakes.folder() / "no-sudo-here";
    fakes.helperWrites("ok");
    EXPECT_EQ(PrivilegedHelperClient(programs).run({"repair-all"}), "ok");
    EXPECT_EQ(fakes.calls("pkexec").size(), 1u);
}

TEST(HelperClient, ProgramsThatCannotStartFailWithTheStartError) {
    {
        // The silent route never falls back to the prompt.
        FakeHelperPrograms fakes;
        fakes.sudoVanishesAfterProbe();
        EXPECT_EQ(PrivilegedHelperClient(fakes.programs()).run({"repair-all"}), failed("No such file or directory"));
        EXPECT_TRUE(fakes.calls("pkexec").empty());
    }
    {
        FakeHelperPrograms fakes;
        auto programs = fakes.programs();
        programs.sudo = fakes.folder() / "no-sudo-here";
        programs.pkexec = fakes.folder() / "no-pkexec-here";
        EXPECT_EQ(PrivilegedHelperClient(programs).run({"repair-all"}), failed("No such file or directory"));
    }
}

TEST(HelperClient, AMissingScriptFailsInItsInterpreter) {
    FakeHelperPrograms fakes;
    auto programs = fakes.programs();
    programs.helper = fakes.folder() / "no-helper-here";
    const auto result = PrivilegedHelperClient(programs).run({"repair-all"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), HelperError::Kind::helperFailed);
    EXPECT_NE(result.error().description().find("No such file or directory"), std::string::npos)
        << result.error().description();
}

TEST(HelperClient, StartRunsInTheBackgroundAndHandsBackTheResult) {
    FakeHelperPrograms fakes;
    fakes.helperWrites("fine");
    auto pending = PrivilegedHelperClient(fakes.programs()).start({"pair-wait", "Kid's Laptop", "http://127.0.0.1:1", "/tmp/c"});
    EXPECT_EQ(pending.get(), "fine");
    EXPECT_EQ(fakes.calls("helper"), (std::vector<Words>{{"pair-wait", "Kid's Laptop", "http://127.0.0.1:1", "/tmp/c"}}));
}

}  // namespace
}  // namespace norvale::app
