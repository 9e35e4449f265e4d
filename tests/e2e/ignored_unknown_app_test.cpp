// Unknown apps go to the parent only when the policy asks for them: the real daemon, paired with the
// fake service, watches two real child accounts that run the same program the policy knows nothing
// of. One child's policy ignores unknown apps, the other's tracks them: the second child's program
// reaches the service, the first child's never does (its name and path stay on the computer).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_reachable.hpp"
#include "support/cloud_road.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e::ignored_unknown_app_cases {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* unknownProgram = "nvstrangetool";

// One child's policy set: no app rules, unknown apps handled by `unknownAction`.
Json childSet(const std::string& subject, const std::string& unknownAction) {
    return {{"subject_platform_id", subject},
            {"compiled_app_rules", Json::array()},
            {"default_unknown_app_policy", {{"default_action", unknownAction}}}};
}

// The observation uploads that name `subject`.
std::size_t uploadsFor(const CloudRoad& road, const std::string& subject) {
    const auto uploads = road.observations.uploads();
    return static_cast<std::size_t>(std::ranges::count_if(
        uploads, [&](const auto& upload) { return upload.body.value("child_platform_id", "") == subject; }));
}

TEST(IgnoredUnknownAppTest, NothingIsUploadedForAnUnknownAppThePolicyIgnores) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: child accounts, pairing, and the daemon watching them";

    auto ignoring = ChildAccount::create();
    ASSERT_TRUE(ignoring) << ignoring.error();
    auto tracking = ChildAccount::create();
    ASSERT_TRUE(tracking) << tracking.error();
    const std::string ignored = std::to_string((*ignoring)->uid());
    const std::string tracked = std::to_string((*tracking)->uid());

    const platform::testing::TemporaryFolder programs;
    openToEveryone(programs.path());
    const std::filesystem::path program = programs / unknownProgram;
    installForEveryone("/usr/bin/sleep", program);

    auto paired = CloudRoad::pair(
        {.program = NORVALE_VANTOR_MR_PATH,
         .remoteSync = {{"commandPollIntervalSeconds", 2}, {"observationUploadIntervalSeconds", 2}},
         .monitoring = {{"childExecutionAllowedPathPrefixes", Json::array({programs.path().string() + "/"})}},
         .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(paired) << paired.error();
    CloudRoad& road = **paired;
    const Json bundle = {{"schema_version", 1},
                         {"type", "policy_bundle"},
                         {"device_id", road.deviceId},
                         {"policy_revision", 3},
                         {"child_bindings", Json::array({{{"child_id", "e2e-ignoring"}, {"user_sid", ignored}},
                                                         {{"child_id", "e2e-tracking"}, {"user_sid", tracked}}})},
                         {"child_policy_sets", Json::array({childSet(ignored, "ignore"), childSet(tracked, "track_only")})}};
    road.policy.setPolicy({.revision = 3, .bundle = bundle});
    ASSERT_TRUE(road.startDaemon());
    DaemonUnderTest& daemon = *road.daemon;
    ASSERT_TRUE(daemon.diagnosticLog().awaitPayload("remote_policy_refresh",
                                                    DiagnosticLog::with({{"status", "updated"}, {"policy_revision", 3}}),
                                                    60s))
        << daemon.console();
    // Programs start after the first sweep, so that their own starts decide.
    ASSERT_TRUE(daemon.diagnosticLog().awaitPayload("process_decision", DiagnosticLog::with({{"source", "sweep"}}), 60s))
        << daemon.console();

    // Declared after the accounts: every program is ended before the accounts are removed.
    StartedPrograms started;
    ASSERT_TRUE(started.start((*ignoring)->uid(), (*ignoring)->gid(), program, {"600"}));
    ASSERT_TRUE(started.start((*tracking)->uid(), (*tracking)->gid(), program, {"600"}));

    // The tracking child's program goes up, and again at the next pass (the store keeps it); by
    // then the ignoring child's start has long been handled.
    ASSERT_TRUE(eventually([&] { return uploadsFor(road, tracked) >= 2; }, 60s)) << daemon.console();
    bool trackedNamed = false;
    for (const auto& upload : road.observations.uploads()) {
        for (const Json& item : upload.body.value("observations", Json::array())) {
            trackedNamed = trackedNamed || item.value("raw_process_name", "") == unknownProgram;
        }
    }
    EXPECT_TRUE(trackedNamed);
    EXPECT_EQ(uploadsFor(road, ignored), 0u) << daemon.console();
    EXPECT_EQ(daemon.stop(), 0) << daemon.console();
}

}  // namespace norvale::e2e::ignored_unknown_app_cases
