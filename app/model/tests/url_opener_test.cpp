#include "model/url_opener.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

struct UrlOpenerTestRunnerCall {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::thread::id thread;
};

class UrlOpenerTestRunner final : public platform::ProgramRunner {
public:
    explicit UrlOpenerTestRunner(bool spawns = true) : spawns_(spawns) {}
    std::expected<platform::ProgramEnd, platform::SpawnError> run(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({program, arguments, std::this_thread::get_id()});
        }
        if (!spawns_) return std::unexpected(platform::SpawnError{"spawn_failed", "No such file or directory"});
        return platform::ProgramEnd{.exitStatus = 0};
    }
    std::vector<UrlOpenerTestRunnerCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    bool spawns_;
    std::mutex mutex_;
    std::vector<UrlOpenerTestRunnerCall> calls_;
};

// Opens `url` and waits for the completion; false when it never came (the bound only keeps a
// broken build from hanging).
bool openThroughOpenerAndAwait(UrlOpener& opener, const std::string& url) {
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    opener.open(url, [finished] { finished->set_value(); });
    return future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

TEST(XdgUrlOpener, RunsXdgOpenDetachedFromAnArgumentListOnItsOwnWorker) {
    UrlOpenerTestRunner runner;
    XdgUrlOpener opener(runner, {.setsid = "/fake/setsid", .xdgOpen = "/fake/xdg-open"});
    const std::string url = "https://www.norvale.com/leaving?from=app&x=$(id)'";
    ASSERT_TRUE(openThroughOpenerAndAwait(opener, url));
    ASSERT_TRUE(openThroughOpenerAndAwait(opener, "file:///usr/share/norvale/policy.json"));

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "/fake/setsid");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"--fork", "/fake/xdg-open", url}));
    EXPECT_EQ(calls[1].arguments.back(), "file:///usr/share/norvale/policy.json");
    for (const auto& call : calls) EXPECT_NE(call.thread, std::this_thread::get_id());
}

TEST(XdgUrlOpener, TheDefaultProgramsAreTheSystemsOwn) {
    UrlOpenerTestRunner runner;
    XdgUrlOpener opener(runner);
    ASSERT_TRUE(openThroughOpenerAndAwait(opener, "https://www.norvale.com/leaving"));
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "/usr/bin/setsid");
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"--fork", "/usr/bin/xdg-open", "https://www.norvale.com/leaving"}));
}

TEST(XdgUrlOpener, AnythingButAnAbsoluteUrlCompletesWithoutRunningAnything) {
    UrlOpenerTestRunner runner;
    XdgUrlOpener opener(runner);
    for (const std::string text : {"", "--help", "-h", "www.norvale.com/leaving", "/etc/passwd", "https://a b/"}) {
        bool done = false;
        opener.open(text, [&] { done = true; });
        EXPECT_TRUE(done) << text;
    }
    EXPECT_TRUE(runner.calls().empty());
}

TEST(XdgUrlOpener, CompletesAlsoWhenTheProgramCannotStart) {
    UrlOpenerTestRunner runner(false);
    XdgUrlOpener opener(runner);
    EXPECT_TRUE(openThroughOpenerAndAwait(opener, "https://www.norvale.com/leaving"));
    EXPECT_EQ(runner.calls().size(), 1u);
}

// With the real runner: the URL reaches the program as one word, byte for byte, through no shell.
TEST(XdgUrlOpener, TheUrlReachesARealProgramAsOneWord) {
    platform::testing::TemporaryFolder folder;
    const auto record = folder / "arguments";
    const auto fakeSetsid = folder.write("setsid", "#!/bin/sh\nprintf '<%s>' \"$@\" > '" + record.string() + "'\n");
    std::filesystem::permissions(fakeSetsid, std::filesystem::perms::owner_all);
    platform::SpawningProgramRunner runner;
    XdgUrlOpener opener(runner, {.setsid = fakeSetsid, .xdgOpen = "/usr/bin/xdg-open"});
    const std::string url = "https://www.norvale.com/leaving?a=$(touch%20x)&b='c';d*";
    ASSERT_TRUE(openThroughOpenerAndAwait(opener, url));
    EXPECT_EQ(platform::testing::TemporaryFolder::read(record), "<--fork></usr/bin/xdg-open><" + url + ">");
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

}  // namespace
}  // namespace norvale::app
