// The built stand-in driver, NorvaleLumiskSafariExtension, against a scripted service in the folder
// that NORVALE_VANTOR_SOCKET names.

#include <filesystem>

#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/host_process.hpp"
#include "support/scripted_service_socket.hpp"

namespace norvale::browser::safari_extension_process_test {
namespace {

using Json = contracts::coding::Json;
using testing::ScriptedServiceSocket;

TEST(SafariExtensionProcessTest, EachLineGetsOneReplyLineInOrder) {
    platform::testing::TemporaryFolder root;
    std::filesystem::create_directories(root / "run");
    const Json verdicts = Json::array({{{"host", "example.com"}, {"tracking_key", "web:example.com"}, {"action", "web_warn"},
                                        {"message", "m"}}});
    ScriptedServiceSocket service(contracts::LumiskXPC::socketPath((root / "run").string()), [&](const std::string& request) {
        const Json sent = Json::parse(request);
        Json response = {{"service_name", "Norvale.Vantor.MR"}, {"service_status", "Running"},
                         {"generated_at_utc", "2026-03-02T09:00:00.000Z"}, {"statuses", Json::array()},
                         {"notifications", Json::array()}, {"watched_apps", Json::array()},
                         {"path_permission_requests", Json::array()}, {"unknown_app_candidates", Json::array()},
                         {"web_verdicts", sent["command"] == "web_visit" ? verdicts : Json::array()}, {"error", ""}};
        return ScriptedServiceSocket::answer(contracts::coding::dumpCompact(response));
    });
    testing::HostProcess driver({NORVALE_LUMISK_SAFARI_EXTENSION_PATH},
                                testing::environmentWith({{"NORVALE_VANTOR_SOCKET", (root / "run/vantor.sock").string()}}));
    ASSERT_TRUE(driver.write(R"({"type":"web_visit","host":"example.com"})"
                             "\n"
                             "not json\n"
                             R"({"type":"heartbeat","browser":"safari","extension_version":"1.0"})"
                             "\n"));
    driver.closeInput();
    const std::string out = driver.readToEnd();
    std::vector<Json> replies;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << out;
        replies.push_back(Json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    const Json frame = {{"type", "verdict"}, {"host", "example.com"}, {"tracking_key", "web:example.com"},
                        {"action", "web_warn"}, {"message", "m"}};
    EXPECT_EQ(replies, (std::vector<Json>{Json{{"messages", Json::array({frame})}}, Json{{"messages", Json::array()}},
                                          Json{{"messages", Json::array()}}}));
    EXPECT_EQ(driver.exitStatus(), 0);
    EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace norvale::browser::safari_extension_process_test
