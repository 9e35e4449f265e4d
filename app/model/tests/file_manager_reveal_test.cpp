#include "model/file_manager_reveal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace norvale::app {
namespace file_manager_reveal_cases {

using Words = std::vector<std::string>;

// Records every start and answers the bus call as the test says.
class ScriptedRunner final : public platform::ProgramRunner {
public:
    std::expected<platform::ProgramEnd, platform::SpawnError> busAnswer = platform::ProgramEnd{.exitStatus = 0};
    std::vector<Words> calls;

    std::expected<platform::ProgramEnd, platform::SpawnError> run(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds) override {
        Words call{program.string()};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls.push_back(call);
        if (program == "/fake/dbus-send") return busAnswer;
        return platform::ProgramEnd{.exitStatus = 0};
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

TEST(FileManagerReveal, FileUrisEncodeEverythingButPlainCharactersAndSlashes) {
    EXPECT_EQ(DesktopFileManagerReveal::fileUri("/opt/a-b_c.d~e/F9"), "file:///opt/a-b_c.d~e/F9");
    // A comma would split dbus-send's array into two items; a "%" must not be read as an escape.
    EXPECT_EQ(DesktopFileManagerReveal::fileUri("/tmp/x,y %z#?\xC3\xA9"), "file:///tmp/x%2Cy%20%25z%23%3F%C3%A9");
}

}  // namespace file_manager_reveal_cases
}  // namespace norvale::app
