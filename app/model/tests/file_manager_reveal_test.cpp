#include "model/file_manager_reveal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/testing/slow_file_manager.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace file_manager_reveal_cases {

using Words = std::vector<std::string>;

// Records every start and answers the bus call as the test says. With `stopDuringBusCall`, the
// stop is requested while the bus call runs.
class ScriptedRunner final : public platform::ProgramRunner {
public:
    std::expected<platform::ProgramEnd, platform::SpawnError> busAnswer = platform::ProgramEnd{.exitStatus = 0};
    std::stop_source* stopDuringBusCall = nullptr;
    std::vector<Words> calls;

    std::expected<platform::ProgramEnd, platform::SpawnError> run(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds) override {
        Words call{program.string()};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls.push_back(call);
        if (program != "/fake/dbus-send") return platform::ProgramEnd{.exitStatus = 0};
        if (stopDuringBusCall != nullptr) stopDuringBusCall->request_stop();
        return busAnswer;
    }
};

TEST(FileManagerReveal, AsksTheFileManagerOverTheBusAndOpensTheFolderWhenNobodyAnswers) {
    const std::filesystem::path item = "/Library/Application Support/Norvale/Service/norvale-vantor-mr";
    const Words busCall{"/fake/dbus-send",
                        "--session",
                        "--print-reply",
                        "--reply-timeout=5000",
                        "--dest=org.freedesktop.FileManager1",
                        "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1.ShowItems",
                        "array:string:file:///Library/Application%20Support/Norvale/Service/norvale-vantor-mr",
                        "string:"};
    const Words folderOpen{"/fake/setsid", "--fork", "/fake/xdg-open", "/Library/Application Support/Norvale/Service"};
    struct Case {
        const char* name;
        std::expected<platform::ProgramEnd, platform::SpawnError> busAnswer;
        std::vector<Words> calls;
    };
    const Case cases[] = {
        {"file manager answered", platform::ProgramEnd{.exitStatus = 0}, {busCall}},
        {"no file manager on the bus", platform::ProgramEnd{.exitStatus = 1}, {busCall, folderOpen}},
        {"bus call hung", platform::ProgramEnd{.signal = 9, .timedOut = true}, {busCall, folderOpen}},
        {"no dbus-send", std::unexpected(platform::SpawnError{"spawn_failed", "No such file or directory"}),
         {busCall, folderOpen}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<ScriptedRunner>();
        runner->busAnswer = c.busAnswer;
        DesktopFileManagerReveal reveal(runner, {"/fake/dbus-send", "/fake/setsid", "/fake/xdg-open"});
        reveal.showItem(item);
        EXPECT_EQ(runner->calls, c.calls);
    }
}

TEST(FileManagerReveal, AStoppedRevealStartsNothingMoreAndDoesNotFallBack) {
    struct Case {
        const char* name;
        bool stopFirst;
        Words started;  // the programs started, in order
    };
    const Case cases[] = {
        {"stopped before it starts", true, {}},
        {"stopped while asking the bus", false, {"/fake/dbus-send"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<ScriptedRunner>();
        runner->busAnswer = platform::ProgramEnd{.signal = 9};  // what a stopped call ends with
        std::stop_source stop;
        if (c.stopFirst) stop.request_stop();
        else runner->stopDuringBusCall = &stop;
        DesktopFileManagerReveal reveal(runner, {"/fake/dbus-send", "/fake/setsid", "/fake/xdg-open"});
        reveal.showItem("/opt/norvale/norvale-vantor-mr", stop.get_token());
        Words started;
        for (const auto& call : runner->calls) started.push_back(call.front());
        EXPECT_EQ(started, c.started);
    }
}

// With real programs: a file manager that is slow to answer is killed when the stop comes, before
// it could answer, and the folder is not opened afterwards.
TEST(FileManagerReveal, AStopKillsABusCallUnderWay) {
    platform::testing::TemporaryFolder folder;
    const testing::SlowFileManager fileManager(folder);
    DesktopFileManagerReveal reveal(std::make_shared<platform::SpawningProgramRunner>(), fileManager.programs());

    std::stop_source stop;
    std::jthread stopper([&](std::stop_token testOver) {
        while (!fileManager.busCallStarted() && !testOver.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.request_stop();
    });
    reveal.showItem("/opt/norvale/norvale-vantor-mr", stop.get_token());
    stopper.request_stop();

    ASSERT_TRUE(fileManager.busCallStarted());
    EXPECT_FALSE(fileManager.busCallAnswered()) << "killed, not left to answer";
    EXPECT_TRUE(fileManager.busCallGone());
    EXPECT_FALSE(fileManager.folderOpened());
}

TEST(FileManagerReveal, FileUrisEncodeEverythingButPlainCharactersAndSlashes) {
    EXPECT_EQ(DesktopFileManagerReveal::fileUri("/opt/a-b_c.d~e/F9"), "file:///opt/a-b_c.d~e/F9");
    // A comma would split dbus-send's array into two items; a "%" must not be read as an escape.
    EXPECT_EQ(DesktopFileManagerReveal::fileUri("/tmp/x,y %z#?\xC3\xA9"), "file:///tmp/x%2Cy%20%25z%23%3F%C3%A9");
}

}  // namespace file_manager_reveal_cases
}  // namespace norvale::app
