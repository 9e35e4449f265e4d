#include "model/local_tool_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

using ParentHandoffService::runTool;
using ParentHandoffService::ToolRun;

TEST(RunTool, HandsBackTheStatusAndTheJoinedOutput) {
    struct Case {
        std::string script;
        std::int32_t status;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"printf 'out '; printf 'err ' >&2; printf more", 0, "out err more"},
        {"printf 'dscl: authentication failed' >&2; exit 5", 5, "dscl: authentication failed"},
        {"exit 0", 0, ""},
        {"printf '\\377ok'", 0, "\xEF\xBF\xBDok"},
        {"kill -TERM $$", 128 + SIGTERM, ""},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool("/bin/sh", {"-c", c.script});
        EXPECT_EQ(run.status, c.status) << c.script;
        EXPECT_EQ(run.output, c.output) << c.script;
    }
}

TEST(RunTool, AToolThatCannotStartIsMinusOneWithTheStartError) {
    platform::testing::TemporaryFolder folder;
    const auto notExecutable = folder.write("tool", "#!/bin/sh\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(folder / "missing").string(), "No such file or directory"},
        {notExecutable.string(), "Permission denied"},
    };
    for (const auto& [path, message] : cases) {
        const ToolRun run = runTool(path, {"-secureTokenStatus", "kid"});
        EXPECT_EQ(run.status, -1) << path;
        EXPECT_EQ(run.output, message) << path;
    }
}

TEST(RunTool, ArgumentsArriveAsSeparateWordsUnchanged) {
    const ToolRun run = runTool("/bin/sh", {"-c", "printf '<%s>' \"$@\"", "sh", ".", "-authonly", "kid name", ""});
    EXPECT_EQ(run.output, "<.><-authonly><kid name><>");
}

TEST(SecureToken, NobodyHoldsOneAndNothingRuns) {
    EXPECT_FALSE(ParentHandoffService::currentUserHasSecureToken("parent"));
    EXPECT_FALSE(ParentHandoffService::currentUserHasSecureToken(""));
}

}  // namespace
}  // namespace norvale::app
