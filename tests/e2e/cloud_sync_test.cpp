// The cloud road end to end, in one daemon run (the intervals are short, the run is not): the real
// daemon paired by code with the fake cloud service fetches the parent's policy for a real child
// account and enforces it, and the service receives what the device owes it: the child's usage
// with the blocked app, the local accounts and the protection report, and the unknown program the
// child ran. The same run shows that retries lose nothing: a refused usage report is followed by
// one with the day's whole totals, a revoked access token is renewed once with a signed proof and
// the request repeated, a token request whose answer is lost is sent again, and a restarted daemon
// goes on with the renewed credential without pairing again.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_reachable.hpp"
#include "support/cloud_road.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e {
namespace cloud_sync_cases {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using fake_cloud::RecordedRequest;

constexpr const char* blockedApp = "nvblockedgame";   // the app the parent blocks
constexpr const char* trackedApp = "nvtrackedgame";   // an app the parent allows, its time counted
constexpr const char* unknownApp = "NvUnknownTool";   // a program the policy knows nothing of
constexpr const char* tokenEndpoint = "v1/device-auth/token";

// The parent's policy for the child `subject` on device `deviceId`, whose account it binds:
// `blockedApp` blocked now and `trackedApp` allowed with its time counted, both where they lie in
// `programs`, and any other program recorded for the parent's review.
Json childPolicy(const std::string& deviceId, const std::string& subject, const fs::path& programs) {
    const Json blocked = {{"rule_id", "e2e-cloud-blocked"},
                          {"tracking_key", std::string("app:") + blockedApp},
                          {"display_name", blockedApp},
                          {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", blockedApp}}})},
                          {"allowed_path_prefixes", Json::array({programs.string()})},
                          {"blocked_now", true}};
    const Json tracked = {{"rule_id", "e2e-cloud-tracked"},
                          {"tracking_key", std::string("app:") + trackedApp},
                          {"display_name", trackedApp},
                          {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", trackedApp}}})},
                          {"allowed_path_prefixes", Json::array({programs.string()})},
                          {"daily_limit_minutes", 600},
                          {"usage_accounting", {{"billable_components", Json::array({"foreground", "background"})}}}};
    return {{"schema_version", 1},
            {"type", "policy_bundle"},
            {"device_id", deviceId},
            {"policy_revision", 3},
            {"policy_updated_at", "2026-12-01T08:00:00Z"},
            {"policy_hash", "sha256:e2e-cloud-road"},
            {"child_bindings", Json::array({{{"child_id", "e2e-child"}, {"user_sid", subject}}})},
            {"child_policy_sets",
             Json::array({{{"subject_platform_id", subject},
                           {"compiled_app_rules", Json::array({blocked, tracked})},
                           {"default_unknown_app_policy", {{"default_action", "track_only"}}}}})}};
}

std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The tracking keys of a usage report's "status" list `list` ("blocked_targets", ...).
std::vector<std::string> statusKeys(const Json& report, const std::string& list) {
    std::vector<std::string> keys;
    for (const Json& target : report["status"].value(list, Json::array())) {
        keys.push_back(target.value("tracking_key", ""));
    }
    return keys;
}

// Every target of `earlier` is in `later` with at least its seconds of each kind.
void expectTotalsKept(const Json& earlier, const Json& later) {
    for (const Json& before : earlier["targets"]) {
        const auto found = std::ranges::find_if(later["targets"], [&](const Json& after) {
            return after["tracking_key"] == before["tracking_key"] && after["target_kind"] == before["target_kind"];
        });
        ASSERT_NE(found, later["targets"].end()) << "lost target " << before.dump() << " in " << later.dump();
        for (const char* seconds :
             {"foreground_seconds", "background_seconds", "idle_seconds", "locked_seconds", "billable_seconds"}) {
            EXPECT_GE((*found)[seconds].get<std::int64_t>(), before[seconds].get<std::int64_t>())
                << seconds << " of " << before["tracking_key"] << " went down";
        }
    }
}

// The billable seconds of `trackedApp` in a usage report; 0 when it is not there.
std::int64_t trackedSeconds(const Json& report) {
    for (const Json& target : report.value("targets", Json::array())) {
        if (target.value("tracking_key", "") == std::string("app:") + trackedApp) {
            return target.value("billable_seconds", std::int64_t{0});
        }
    }
    return 0;
}

std::string bearer(const RecordedRequest& request) { return request.header("Authorization").value_or(""); }
bool isDeviceRequest(const RecordedRequest& request) { return request.endpoint.starts_with("v1/devices/"); }

// The index of the first request from `from` on that `matches`; none when there is none.
std::optional<std::size_t> firstFrom(const std::vector<RecordedRequest>& requests, std::size_t from,
                                     const std::function<bool(const RecordedRequest&)>& matches) {
    for (std::size_t i = from; i < requests.size(); ++i) {
        if (matches(requests[i])) return i;
    }
    return std::nullopt;
}

TEST(CloudSyncTest, TheDaemonEnforcesTheCloudPolicyAndReportsBackWithoutLosingAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, pairing, and the daemon ending its program";

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const gid_t gid = (*account)->gid();
    const std::string subject = std::to_string(uid);

    // The child's programs, in a folder of root's that everyone may read.
    const platform::testing::TemporaryFolder programs;
    openToEveryone(programs.path());
    const fs::path blockedCopy = programs / blockedApp;
    const fs::path unknownCopy = programs / unknownApp;
    const fs::path trackedCopy = programs / trackedApp;
    installForEveryone("/usr/bin/sleep", trackedCopy);
    installForEveryone("/usr/bin/sleep", blockedCopy);
    installForEveryone("/usr/bin/sleep", unknownCopy);

    const Json remoteSync = {{"commandPollIntervalSeconds", 2},
                             {"usageUploadIntervalSeconds", 2},
                             {"observationUploadIntervalSeconds", 2},
                             {"localAccountScanIntervalSeconds", 60},
                             {"vantorReportIntervalSeconds", 30}};
    // The tracked app's time reaches the engine's day totals at every flush.
    const Json monitoring = {{"childExecutionAllowedPathPrefixes", Json::array({programs.path().string() + "/"})},
                             {"usageFlushIntervalSeconds", 2}};
    auto paired = CloudRoad::pair({.program = NORVALE_VANTOR_MR_PATH,
                                   .remoteSync = remoteSync,
                                   .monitoring = monitoring,
                                   .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(paired) << paired.error();
    CloudRoad& road = **paired;
    road.policy.setPolicy({.revision = 3,
                           .bundle = childPolicy(road.deviceId, subject, programs.path()),
                           .hash = "sha256:e2e-cloud-road",
                           .updatedAt = "2026-12-01T08:00:00Z"});
    const std::string pairedToken = road.pairing.claims().back().accessToken;

    ASSERT_TRUE(road.startDaemon());
    DaemonUnderTest& daemon = *road.daemon;
    const DiagnosticLog log = daemon.diagnosticLog();
    // Declared after the account: every program is ended before the account is removed.
    StartedPrograms started;

    {
        SCOPED_TRACE("the policy is fetched and installed, and the safeguards file lists the child");
        ASSERT_TRUE(road.awaitRequestsTo(road.deviceEndpoint("policy"), 1, 60s)) << daemon.console();
        const auto listsChild = [&] {
            const Json safeguards = Json::parse(platform::testing::TemporaryFolder::read(daemon.safeguardsPath()),
                                                nullptr, /*allow_exceptions=*/false);
            const Json uids = safeguards.is_object() ? safeguards.value("watchedAccountUids", Json::array()) : Json();
            return uids.is_array() && std::ranges::find(uids, Json(subject)) != uids.end();
        };
        ASSERT_TRUE(eventually(listsChild, 60s))
            << platform::testing::TemporaryFolder::read(daemon.safeguardsPath()) << "\n" << daemon.console();
        EXPECT_EQ(bearer(road.requestsTo(road.deviceEndpoint("policy")).front()), "Bearer " + pairedToken);
    }

    // Programs start after the first sweep, so that their own starts decide (see blocked_program_test).
    ASSERT_TRUE(daemon.awaitConsole("Monitoring worker started", 60s)) << daemon.console();
    const Json sweep = {{"source", "sweep"}, {"decision", "ok"}};
    ASSERT_TRUE(log.awaitPayload("process_decision", DiagnosticLog::with(sweep), 60s))
        << daemon.console();

    {
        SCOPED_TRACE("the blocked app started as the child is ended");
        const auto pid = started.start(uid, gid, blockedCopy, {"600"});
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end) << "the blocked app still runs\n" << daemon.console();
        EXPECT_EQ(end->signal, SIGTERM);
        // Ended for the parent's block, from a folder the policy allows.
        const Json decision = {{"process_id", *pid}, {"decision", "blocked_policy_override"}};
        EXPECT_TRUE(log.awaitPayload("process_decision", DiagnosticLog::with(decision), 30s))
            << "no such process_decision in " << log.file();
    }

    // The unknown program and the tracked app run on; the tracked app's time counts.
    ASSERT_TRUE(started.start(uid, gid, unknownCopy, {"600"}));
    ASSERT_TRUE(started.start(uid, gid, trackedCopy, {"600"}));

    {
        SCOPED_TRACE("the unknown program reaches the service as one observation of the child");
        const auto observed = [&] {
            for (const auto& upload : road.observations.uploads()) {
                if (upload.body.value("child_platform_id", "") != subject) continue;
                for (const Json& item : upload.body["observations"]) {
                    if (item.value("raw_process_name", "") == lowercased(unknownApp)) return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(eventually(observed, 60s)) << daemon.console();
        const auto uploads = road.observations.uploads();
        const auto mine = std::ranges::find_if(uploads, [&](const auto& upload) {
            return upload.body.value("child_platform_id", "") == subject &&
                   std::ranges::any_of(upload.body["observations"], [](const Json& item) {
                       return item.value("raw_process_name", "") == lowercased(unknownApp);
                   });
        });
        ASSERT_NE(mine, uploads.end());
        const Json items = mine->body["observations"];
        EXPECT_EQ(std::ranges::count_if(items, [](const Json& item) {
                      return item.value("raw_process_name", "") == lowercased(unknownApp);
                  }),
                  1)
            << items.dump();
        const auto item = std::ranges::find_if(
            items, [](const Json& entry) { return entry.value("raw_process_name", "") == lowercased(unknownApp); });
        // The name is lower-cased; the path keeps its letter case.
        EXPECT_EQ(item->value("normalized_path", ""), unknownCopy.string()) << item->dump();
        EXPECT_EQ(mine->deviceId, road.deviceId);
    }

    {
        SCOPED_TRACE("the service receives the child's usage naming the blocked app");
        const std::string blockedKey = std::string("app:") + blockedApp;
        const auto namesBlocked = [&] {
            for (const auto& report : road.usage.reportsFor(subject)) {
                if (std::ranges::count(statusKeys(report.body, "blocked_targets"), blockedKey) > 0) return true;
            }
            return false;
        };
        ASSERT_TRUE(eventually(namesBlocked, 60s)) << daemon.console();
        for (const auto& report : road.usage.reportsFor(subject)) {
            EXPECT_TRUE(report.missing.empty()) << report.body.dump();
        }
    }

    {
        SCOPED_TRACE("a usage report answered 500 is followed by an accepted one with the day's whole totals");
        // Once the tracked app's time shows, a refused report has something to lose.
        const auto counted = [&] {
            const auto reports = road.usage.reportsFor(subject);
            return !reports.empty() && trackedSeconds(reports.back().body) > 0;
        };
        ASSERT_TRUE(eventually(counted, 60s))
            << road.usage.reportsFor(subject).back().body.dump() << "\n" << daemon.console();
        const std::size_t before = road.usage.reportsFor(subject).size();
        road.usage.answerNextWith(500);
        ASSERT_TRUE(eventually([&] { return road.usage.reportsFor(subject).size() >= before + 2; }, 60s))
            << daemon.console();
        const auto reports = road.usage.reportsFor(subject);
        const auto& refused = reports[before];
        const auto& accepted = reports[before + 1];
        ASSERT_EQ(refused.status, 500);
        EXPECT_GT(trackedSeconds(refused.body), 0) << refused.body.dump();
        EXPECT_EQ(accepted.status, 202);
        EXPECT_EQ(accepted.body["usage_date"], refused.body["usage_date"]);
        expectTotalsKept(refused.body, accepted.body);
    }

    {
        SCOPED_TRACE("a request answered 401 leads to one token request with a proof, then the same request again");
        const std::string revoked = road.deviceAuth.device(road.deviceId)->accessToken;
        ASSERT_EQ(revoked, pairedToken);
        const std::size_t from = road.cloud->requests().size();
        const int refreshesBefore = road.deviceAuth.refreshes();
        road.cloud->revokeToken(revoked);
        ASSERT_TRUE(eventually([&] { return road.deviceAuth.refreshes() > refreshesBefore; }, 60s)) << daemon.console();
        const std::string renewed = road.deviceAuth.device(road.deviceId)->accessToken;
        ASSERT_NE(renewed, revoked);
        const auto repeatedArrived = [&] {
            const auto requests = road.cloud->requests();
            const auto refused = firstFrom(requests, from, [&](const auto& r) {
                return isDeviceRequest(r) && bearer(r) == "Bearer " + revoked;
            });
            if (!refused) return false;
            const auto token = firstFrom(requests, *refused, [](const auto& r) { return r.endpoint == tokenEndpoint; });
            return token && firstFrom(requests, *token, [&](const auto& r) {
                       return r.endpoint == requests[*refused].endpoint && bearer(r) == "Bearer " + renewed;
                   });
        };
        EXPECT_TRUE(eventually(repeatedArrived, 30s)) << daemon.console();
        const auto requests = road.cloud->requests();
        EXPECT_EQ(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(from), requests.end(),
                                [](const auto& r) { return r.endpoint == tokenEndpoint; }),
                  1);
        EXPECT_EQ(road.deviceAuth.refreshes(), refreshesBefore + 1) << "the service verified the device's proof";
    }

    {
        SCOPED_TRACE("a token request whose connection is dropped is sent again 5 s later");
        const std::string revoked = road.deviceAuth.device(road.deviceId)->accessToken;
        const int refreshesBefore = road.deviceAuth.refreshes();
        const auto tokenRequests = [&] { return road.requestsTo(tokenEndpoint).size(); };
        const std::size_t tokenRequestsBefore = tokenRequests();
        road.cloud->script("POST", tokenEndpoint, fake_cloud::Behaviour::dropping());
        road.cloud->revokeToken(revoked);
        ASSERT_TRUE(eventually([&] { return tokenRequests() > tokenRequestsBefore; }, 60s)) << daemon.console();
        const auto dropped = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return tokenRequests() > tokenRequestsBefore + 1; }, 30s)) << daemon.console();
        // Polled every 50 ms: the second request came no sooner than the pause less that step.
        EXPECT_GE(std::chrono::steady_clock::now() - dropped, 4500ms);
        EXPECT_TRUE(eventually([&] { return road.deviceAuth.refreshes() == refreshesBefore + 1; }, 10s));
        EXPECT_NE(road.deviceAuth.device(road.deviceId)->accessToken, revoked);
    }

    {
        SCOPED_TRACE("a local-account report lists the child, and a protection report arrives");
        ASSERT_TRUE(eventually([&] { return !road.accounts.accountReports().empty(); }, 30s)) << daemon.console();
        const Json first = road.accounts.accountReports().front().body;
        const Json accounts = first.value("accounts", Json::array());
        const auto child =
            std::ranges::find_if(accounts, [&](const Json& entry) { return entry.value("sid", "") == subject; });
        ASSERT_NE(child, accounts.end()) << first.dump();
        EXPECT_EQ(child->value("sam_name", ""), (*account)->name()) << child->dump();
        ASSERT_TRUE(eventually([&] { return !road.accounts.protectionReports().empty(); }, 30s)) << daemon.console();
        EXPECT_EQ(road.accounts.protectionReports().front().status, 201);
    }

    {
        SCOPED_TRACE("a later periodic scan sends an account report exactly when the accounts changed");
        // The periodic scan comes one scan interval after the latest report (a newly seen account
        // is reported at once). Other programs on this machine may make or remove accounts
        // meanwhile, which the daemon rightly reports; so the test judges every periodic scan by
        // whether its inventory differs from the one last reported, not by whether one is unchanged.
        const auto periodicScans = [&] {
            std::vector<Json> periodic;
            for (const Json& scan : log.payloads("local_accounts_scanned")) {
                if (scan.value("trigger", "") == "periodic") periodic.push_back(scan);
            }
            return periodic;
        };
        const std::string syncCheck = road.deviceEndpoint("sync-check");
        ASSERT_TRUE(eventually([&] { return !periodicScans().empty(); }, 150s)) << daemon.console();
        // A tick reports the accounts before its sync check: once a later check is in, a report of
        // that scan would be too.
        ASSERT_TRUE(road.awaitRequestsTo(syncCheck, road.requestsTo(syncCheck).size() + 1, 30s)) << daemon.console();
        std::set<std::string> reportedScans;
        for (const auto& report : road.accounts.accountReports()) reportedScans.insert(report.body.value("scan_id", ""));
        std::optional<std::string> reportedHash;
        for (const Json& scan : log.payloads("local_accounts_scanned")) {
            const bool changed = scan.value("hash", "") != reportedHash;
            if (scan.value("trigger", "") == "periodic") {
                EXPECT_EQ(scan.contains("upload_reason"), changed) << scan.dump();
                EXPECT_EQ(reportedScans.contains(scan.value("scan_id", "")), changed) << scan.dump();
            }
            if (scan.contains("upload_reason")) reportedHash = scan.value("hash", "");
        }
    }

    {
        SCOPED_TRACE("after SIGTERM a restarted daemon goes on with the renewed credential without pairing");
        EXPECT_EQ(daemon.stop(), 0) << daemon.console();
        const std::string renewed = road.deviceAuth.device(road.deviceId)->accessToken;
        const int refreshes = road.deviceAuth.refreshes();
        const std::size_t from = road.cloud->requests().size();
        ASSERT_TRUE(road.startDaemon());
        const auto anyDeviceRequest = [&] {
            return firstFrom(road.cloud->requests(), from, isDeviceRequest).has_value();
        };
        ASSERT_TRUE(eventually(anyDeviceRequest, 60s))
            << daemon.console();
        const auto requests = road.cloud->requests();
        EXPECT_EQ(bearer(requests[*firstFrom(requests, from, isDeviceRequest)]), "Bearer " + renewed);
        for (std::size_t i = from; i < requests.size(); ++i) {
            EXPECT_FALSE(requests[i].endpoint.starts_with("v1/device-auth/")) << requests[i].endpoint;
        }
        EXPECT_EQ(road.deviceAuth.refreshes(), refreshes);
        EXPECT_EQ(road.deviceAuth.enrollments(), 0);
        EXPECT_EQ(road.pairing.claims().size(), 1u);
        EXPECT_EQ(daemon.stop(), 0) << daemon.console();
    }
}

}  // namespace cloud_sync_cases
}  // namespace norvale::e2e
