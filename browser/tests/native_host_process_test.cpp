// The host as a whole: its settings from the environment a browser hands down, its log lines and
// its one beacon in process, and the built executable against a scripted companion server.

#include "native_host/native_host_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

#include "native_host/native_messaging_framing.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/frames.hpp"
#include "support/host_process.hpp"
#include "support/pipe_pair.hpp"
#include "support/scripted_companion_server.hpp"

namespace norvale::browser {
namespace {

using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using contracts::coding::Json;
using platform::testing::TemporaryFolder;
using testing::framed;
using testing::lengthPrefix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sets or unsets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = ::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(NativeHostSettings, SocketOriginAndBeaconFileComeFromTheBrowsersEnvironment) {
    struct Case {
        std::optional<std::string> socket;
        std::optional<std::string> dataRoot;
        std::vector<std::string> arguments;
        NativeHostProcessSettings expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {"nmh"},
         {"/var/run/norvale/vantor.sock", "", "/Library/Application Support/Norvale/beacon-origin.txt"}},
        {"/tmp/t/vantor.sock", "/tmp/data", {"nmh", "chrome-extension://abc/", "--parent-window=0"},
         {"/tmp/t/vantor.sock", "chrome-extension://abc/", "/tmp/data/beacon-origin.txt"}},
        // Set but empty still counts as set.
        {"", std::nullopt, {"nmh", ""}, {"", "", "/Library/Application Support/Norvale/beacon-origin.txt"}},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.set("NORVALE_VANTOR_SOCKET", c.socket);
        environment.set("NORVALE_DATA_ROOT", c.dataRoot);
        const auto got = NativeHostProcessSettings::fromProcess(c.arguments);
        EXPECT_EQ(got.socketPath, c.expected.socketPath);
        EXPECT_EQ(got.origin, c.expected.origin);
        EXPECT_EQ(got.beaconOriginFile, c.expected.beaconOriginFile);
    }
}

// The whole process in this one: its log lines from start to end, and the beacon of a daemon that
// cannot be reached, sent to the configured origin.
TEST(NativeHostRun, LogsItsLifeAndSendsOneBeaconWhenTheDaemonIsMissing) {
    TemporaryFolder root;
    platform::testing::LoopbackHttpServer beaconServer(platform::testing::CannedReply{});
    root.write("beacon-origin.txt", beaconServer.origin() + "\n");
    const NativeHostProcessSettings settings{.socketPath = (root / "absent.sock").string(),
                                             .origin = "chrome-extension://abc/",
                                             .beaconOriginFile = (root / "beacon-origin.txt").string()};
    testing::PipePair in;
    testing::PipePair out;
    platform::CapturingLogSink log;
    std::optional<int> status;
    std::thread host([&] { status = runNativeHostProcess(settings, "1.2.3", log, in.readEnd.get(), out.writeEnd.get()); });

    in.put(framed(R"({"type":"web_visit","host":"a.com"})"));
    in.put(framed(R"({"type":"web_visit","host":"b.com"})"));
    // The beacon goes out in the background; the port stays open until it has arrived.
    const bool arrived = platform::testing::SpawnedProcess::awaitCondition([&] { return !beaconServer.requests().empty(); });
    in.writeEnd.reset();
    host.join();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rest(), "");
    ASSERT_TRUE(arrived);
    ASSERT_EQ(beaconServer.requests().size(), 1u);
    const auto beacon = beaconServer.requests().front();
    EXPECT_THAT(beacon.target, HasSubstr("/n-mr-sock/"));
    EXPECT_THAT(beacon.target, ::testing::EndsWith("/~nmh~mac~1.2.3/0/nmh"));
    EXPECT_EQ(beacon.header("User-Agent"), "norvale-vantor-mac-nmh/1.2.3");

    EXPECT_THAT(log.messages("host"),
                ElementsAre("nmh_started origin=chrome-extension://abc/ socket=" + settings.socketPath,
                            "nmh_exited reason=stdin_eof"));
    const std::string unreachable = "mr_unreachable command=web_visit error=connectFailed(\"" + settings.socketPath + "\")";
    EXPECT_THAT(log.messages("session"), ElementsAre(unreachable, unreachable));
    for (const auto& line : log.lines()) EXPECT_EQ(line.subsystem, "com.norvale.lumisk.nmh");
}

// The built executable, started the way a browser starts it, against a companion server of the
// test's own.
class HostExecutable : public ::testing::Test {
protected:
    testing::HostProcess start() {
        return testing::HostProcess({NORVALE_VANTOR_NMH_PATH, "chrome-extension://abc/"},
                                    testing::environmentWith({{"NORVALE_VANTOR_SOCKET", socketPath},
                                                              {"NORVALE_DATA_ROOT", (root / "data").string()}}));
    }

    static CompanionPipeResponse answer(const CompanionPipeRequest& request) {
        CompanionPipeResponse response;
        if (request.command != "web_visit" || !request.webVisits) return response;
        for (const char* suffix : {"1", "2", "3"}) {
            response.webVerdicts.push_back({.host = request.webVisits->front().host,
                                            .trackingKey = "web:" + request.webVisits->front().host,
                                            .action = "allow",
                                            .message = "",
                                            .decisionId = std::string("d-") + suffix});
        }
        return response;
    }

    TemporaryFolder root;
    std::string socketPath = (root / "vantor.sock").string();
    testing::ScriptedCompanionServer server{socketPath, &HostExecutable::answer};
};

TEST_F(HostExecutable, InputClosedAtOnceExitsZero) {
    auto host = start();
    host.closeInput();
    EXPECT_EQ(host.readToEnd(), "");
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(HostExecutable, BrokenInputExitsOneAndWritesNothing) {
    const std::vector<std::string> inputs = {
        lengthPrefix(0),
        lengthPrefix(1048577) + "{}",
        lengthPrefix(40) + R"({"type":"web_visit")",
        std::string("\x05\x00", 2),
    };
    for (const std::string& input : inputs) {
        auto host = start();
        host.write(input);
        host.closeInput();
        EXPECT_EQ(host.readToEnd(), "");
        EXPECT_EQ(host.exitStatus(), 1);
    }
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(HostExecutable, ThreeVerdictsComeBackAsThreeFrames) {
    auto host = start();
    host.write(framed(R"({"type":"hello","browser":"Brave","extension_version":"1.4"})"));
    host.write(framed(R"({"type":"web_visit","host":"Example.com","tab_id":3})"));
    host.closeInput();

    testing::PipePair replies;
    replies.put(host.readToEnd());
    replies.writeEnd.reset();
    std::vector<std::string> decisions;
    for (auto frame = NativeMessagingFraming::readFrame(replies.readEnd.get());
         frame.kind == NativeMessagingFraming::ReadResult::Kind::frame;
         frame = NativeMessagingFraming::readFrame(replies.readEnd.get())) {
        const Json reply = Json::parse(frame.payload);
        EXPECT_EQ(reply.at("type"), "verdict");
        EXPECT_EQ(reply.at("host"), "example.com");
        decisions.push_back(reply.at("decision_id"));
    }
    EXPECT_THAT(decisions, ElementsAre("d-1", "d-2", "d-3"));
    EXPECT_EQ(host.exitStatus(), 0);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, "lumisk_liveness");
    ASSERT_TRUE(requests[1].webVisits.has_value());
    EXPECT_EQ(requests[1].webVisits->front().browser, "brave");
    EXPECT_EQ(requests[1].webVisits->front().tabId, 3);
}

}  // namespace
}  // namespace norvale::browser
