// The demo that scripts/run starts, run as it runs it (the demo data root laid out by
// scripts/demo/make-data-root, the standalone fake service on the demo's scenario, the daemon paired
// with it by code, then started in console mode) with one change: the service gives access tokens a
// short life, so that the daemon must renew its token at once. The service renews the tokens it
// gave at pairing, and the daemon goes on syncing with the renewed one.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/eventually.hpp"
#include "support/program_run.hpp"
#include "support/spawned_process.hpp"

namespace norvale::e2e::demo_token_renewal_cases {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The demo's pairing code (scripts/run and scripts/demo/cloud-scenario.json).
constexpr const char* demoPairingCode = "246810";
// A token that expires within the daemon's renewal margin (600 s) a second after it is given.
constexpr int shortAccessSeconds = 601;

// The demo's scenario, its bundle file named absolutely, with short-lived access tokens.
std::string shortLivedScenario() {
    const fs::path demo = NORVALE_DEMO_DIR;
    Json scenario = Json::parse(platform::testing::TemporaryFolder::read(demo / "cloud-scenario.json"));
    scenario["policy"]["bundle_file"] = (demo / scenario["policy"]["bundle_file"].get<std::string>()).string();
    scenario["token_lifetimes"] = {{"access_seconds", shortAccessSeconds}};
    return scenario.dump();
}

// The diagnostic log's lines, in order; a line not (yet) whole JSON is passed over.
std::vector<Json> logLines(const fs::path& file) {
    std::vector<Json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) lines.push_back(std::move(parsed));
    }
    return lines;
}

TEST(DemoTokenRenewalTest, TheDemoRenewsItsTokenWithTheFakeServiceAndGoesOnSyncing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: pairing writes root's files, as scripts/run does";

    const platform::testing::TemporaryFolder work;
    const fs::path data = work / "demo-data";
    const ToolRun laid = runTool(fs::path(NORVALE_DEMO_DIR) / "make-data-root", {data.string()});
    ASSERT_EQ(laid.exitStatus, 0) << laid.output;
    const fs::path scenario = work.write("cloud-scenario.json", shortLivedScenario());

    auto cloud = SpawnedProcess::start({.program = NORVALE_FAKE_CLOUD_PATH,
                                        .arguments = {"--scenario", scenario.string()},
                                        .environment = {"PATH=/usr/bin:/bin"},
                                        .log = work / "cloud-errors.log",
                                        .pipeOutput = true,
                                        .holdInput = true});
    ASSERT_TRUE(cloud) << cloud.error();
    const auto origin = (*cloud)->readLine(30s);
    ASSERT_TRUE(origin && origin->starts_with("http://127.0.0.1:"))
        << platform::testing::TemporaryFolder::read(work / "cloud-errors.log");
    // What the service shows as it serves: "<method> <endpoint>" per request.
    std::vector<std::string> served;
    const auto readServed = [&] {
        while (auto line = (*cloud)->readLine(50ms)) served.push_back(*line);
    };

    std::vector<std::string> environment = {"NORVALE_DATA_ROOT=" + data.string(),
                                            "NORVALE_VANTOR_SAFEGUARDS=" + (data / "vantor-safeguards.json").string(),
                                            "NORVALE_VANTOR_SOCKET=" + (data / "run/vantor.sock").string()};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    auto pairing = SpawnedProcess::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .arguments = {"--pair", "--pairing-code", demoPairingCode, "--api-url",
                                                        *origin, "--timeout-seconds", "60"},
                                          .environment = environment,
                                          .log = work / "pairing.log",
                                          .pipeOutput = true});
    ASSERT_TRUE(pairing) << pairing.error();
    const auto verdict = (*pairing)->readLine(90s);
    ASSERT_TRUE(verdict && verdict->starts_with("VERDICT vantor_pair=paired("))
        << verdict.value_or("(no verdict)") << platform::testing::TemporaryFolder::read(work / "pairing.log");
    // Its output ends with the process.
    while ((*pairing)->readLine(60s)) {
    }
    EXPECT_EQ((*pairing)->stop(30s), 0);

    auto daemon = SpawnedProcess::start({.program = NORVALE_VANTOR_MR_PATH,
                                         .arguments = {"--console"},
                                         .environment = environment,
                                         .log = work / "console.log"});
    ASSERT_TRUE(daemon) << daemon.error();
    const auto console = [&] { return platform::testing::TemporaryFolder::read(work / "console.log"); };

    // The renewal succeeds, and a request with the renewed token follows it.
    const fs::path log = data / "logs/monitor.jsonl";
    const auto renewedThenSynced = [&] {
        bool renewed = false;
        for (const Json& line : logLines(log)) {
            const std::string event = line.value("event", "");
            const Json& payload = line.contains("payload") ? line["payload"] : Json();
            if (event == "remote_token_refresh" && payload.value("status", "") == "refreshed") renewed = true;
            if (renewed && event == "remote_policy_refresh" && payload.value("status_code", 0) == 200) return true;
            if (renewed && event == "remote_sync_check" && payload.value("status", "") == "ok") return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(renewedThenSynced, 90s)) << console();
    for (const Json& line : logLines(log)) {
        if (line.value("event", "") != "remote_token_refresh") continue;
        EXPECT_EQ(line["payload"].value("status", ""), "refreshed") << line.dump();
    }
    EXPECT_TRUE(eventually(
        [&] {
            readServed();
            const auto token = std::ranges::find(served, std::string("POST v1/device-auth/token"));
            return token != served.end() &&
                   std::any_of(token + 1, served.end(), [](const std::string& line) { return line.starts_with("GET v1/devices/"); });
        },
        30s))
        << "the service served:\n" << [&] {
               std::string all;
               for (const auto& line : served) all += line + "\n";
               return all;
           }();
    EXPECT_FALSE((*daemon)->ended()) << console();
    EXPECT_EQ((*daemon)->stop(60s), 0) << console();
}

}  // namespace norvale::e2e::demo_token_renewal_cases
