#include "cloud/sync/remote_sync_worker.hpp"
#include "cloud/events/request_answer_window.hpp"

#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "../../support/manual_time.hpp"
#include "../../support/system_files.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::daemon {
namespace sync_worker_cases {

using namespace std::chrono_literals;
using Json = contracts::coding::Json;
using Texts = std::vector<std::string>;

const platform::WallTime kStart = platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 9h;

platform::WallTime at(double seconds) {
    return kStart + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}
double secondsOf(platform::WallTime time) { return std::chrono::duration<double>(time - kStart).count(); }

// Records every call as a text ("usage", "local_accounts periodic heartbeat", ...), fails the
// steps it is told to fail and answers the sync check with the flags it is given. Safe from the
// worker's thread.
class FakeWorkerClient final : public RemoteSyncWorkerClient {
public:
    Result<LocalAccountReportResult> uploadLocalAccounts(const std::string& trigger, const std::optional<std::string>& commandId,
                                                         bool allowHeartbeat, platform::WallTime, std::stop_token) override {
        const bool ok = record("local_accounts " + trigger + (allowHeartbeat ? " heartbeat" : " no-heartbeat") +
                               (commandId ? " " + *commandId : ""), "local_accounts");
        if (!ok) return std::unexpected(failure());
        return LocalAccountReportResult{};
    }
    Result<SyncCheckFlags> checkSync(std::stop_token) override {
        if (!record("sync_check")) return std::unexpected(failure());
        std::lock_guard lock(mutex_);
        return flags_;
    }
    Result<void> refreshPolicyBundle(std::stop_token) override { return step("policy"); }
    Result<void> uploadUsageAndStatus(std::stop_token) override { return step("usage"); }
    Result<void> pollPendingCommands(std::stop_token) override { return step("commands"); }
    Result<std::optional<long>> uploadVantorReport(const VantorProtectionReport&, std::stop_token) override {
        if (!record("vantor_report")) return std::unexpected(failure());
        return std::optional<long>(201);
    }
    Result<void> uploadWebObservations(std::stop_token) override { return step("web_observations"); }
    Result<void> uploadObservations(std::stop_token) override { return step("observations"); }
    Result<void> uploadVantorEvents(std::stop_token) override { return step("vantor_events"); }
    std::optional<platform::WallTime> credentialEnrolledAt() override {
        std::lock_guard lock(mutex_);
        return enrolledAt_;
    }
    CadenceTier cadenceTier() override {
        std::lock_guard lock(mutex_);
        return tier_;
    }

    void fail(std::set<std::string> steps) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(steps);
    }
    void answer(SyncCheckFlags flags) {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    void enrolled(std::optional<platform::WallTime> time) {
        std::lock_guard lock(mutex_);
        enrolledAt_ = time;
    }
    void holdTier(CadenceTier tier) {
        std::lock_guard lock(mutex_);
        tier_ = std::move(tier);
    }
    // The calls since the last take.
    Texts take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    static RemoteExchangeError failure() { return platform::HttpError{"connect_failed", "refused"}; }
    Result<void> step(const std::string& name) {
        if (!record(name)) return std::unexpected(failure());
        return {};
    }
    // Records the call; false when its step is told to fail.
    bool record(const std::string& call, const std::string& stepName = {}) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        return !failing_.contains(stepName.empty() ? call : stepName);
    }

    std::mutex mutex_;
    Texts calls_;
    std::set<std::string> failing_;
    SyncCheckFlags flags_;
    std::optional<platform::WallTime> enrolledAt_;
    CadenceTier tier_ = CadenceTier::builtIn();
};

const Texts kStartup = {"local_accounts startup heartbeat", "policy", "usage", "vantor_events", "commands", "vantor_report"};

// One worker over the fake client, with the built-in settings, activity reported as `activity`
// (none: no activity function at all), a protection-report function and no answer window unless a
// case says otherwise.
class Harness {
public:
    RemoteSyncOptions options = [] {
        RemoteSyncOptions o;
        o.enabled = true;
        return o;
    }();
    FakeWorkerClient client;
    bool hasActivity = true;
    std::optional<bool> activity = true;
    bool hasReport = true;
    bool hasAccountStore = false;
    bool accountWaits = false;
    std::shared_ptr<RequestAnswerWindow> window;
    platform::testing::TemporaryFolder root;
    testing::ManualTime time{kStart};
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, time, testing::systemFiles()};
    platform::CapturingLogSink log;
    std::unique_ptr<RemoteSyncWorker> worker;

    RemoteSyncWorker& build() {
        RemoteSyncWorker::Dependencies d{.client = &client, .options = options, .diagnostics = &diagnostics};
        if (hasActivity) d.childActive = [this] { return activity; };
        if (hasReport) d.vantorReport = [] { return VantorProtectionReport{}; };
        if (hasAccountStore) d.consumePendingAccountReport = [this] { return std::exchange(accountWaits, false); };
        d.answerWindow = window;
        d.clock = &time;
        d.sleeper = &time;
        d.logSink = &log;
        worker = std::make_unique<RemoteSyncWorker>(d);
        return *worker;
    }

    // The cadence events written so far, as "normal child_active".
    Texts cadenceEvents() const {
        Texts out;
        std::istringstream in(platform::testing::TemporaryFolder::read(root / "monitor.jsonl"));
        for (std::string line; std::getline(in, line);) {
            const Json json = Json::parse(line);
            if (json["event"] != "remote_sync_cadence") continue;
            out.push_back(json["payload"]["cadence"].get<std::string>() + " " + json["payload"]["reason"].get<std::string>());
        }
        return out;
    }
    Texts logLines() const { return log.messages("remote-sync"); }
};

// The due dates as seconds after the start, by name.
std::map<std::string, double> datesOf(const RemoteSyncWorker::Schedule& s) {
    return {{"check", secondsOf(s.nextCheck)},          {"lastCheck", secondsOf(s.lastCheck)},
            {"usage", secondsOf(s.nextUsage)},          {"observe", secondsOf(s.nextObservation)},
            {"accounts", secondsOf(s.nextLocalAccount)}, {"report", secondsOf(s.nextVantorReport)},
            {"heartbeat", secondsOf(s.nextHeartbeat)}};
}

// One moment of a scenario: a change the case makes first, then the start-up pass (at < 0 never
// happens: `startup` says which) or a tick at `at` seconds, the calls it must make and the due dates
// it must leave (only those named).
struct Moment {
    double at = 0;
    Texts calls{};
    std::map<std::string, double> dates{};
    std::function<void(Harness&)> before{};
    bool startup = false;
};

struct Scenario {
    std::string name;
    std::function<void(Harness&)> arrange;
    std::vector<Moment> moments;
};

Moment startupAt(double at, Texts calls = kStartup, std::map<std::string, double> dates = {}) {
    return Moment{.at = at, .calls = std::move(calls), .dates = std::move(dates), .startup = true};
}

CadenceTier tier(std::string token, std::map<std::string, std::int64_t> seconds) {
    return CadenceTier{.token = std::move(token), .seconds = std::move(seconds)};
}

const std::vector<Scenario> kScenarios = {
    {"start-up order, then the first ticks of the normal cadence on the built-in intervals",
     [](Harness&) {},
     {startupAt(0, kStartup, {{"check", 0}, {"lastCheck", 0}, {"usage", 0}, {"observe", 300}, {"accounts", 3600},
                              {"report", 900}, {"heartbeat", 600}}),
      {.at = 5, .calls = {"sync_check", "usage", "vantor_events"}, .dates = {{"check", 65}, {"lastCheck", 5}, {"usage", 305}}},
      {.at = 10, .calls = {}},
      {.at = 65, .calls = {"sync_check", "vantor_events"}, .dates = {{"check", 125}}},
      {.at = 300, .calls = {"sync_check", "vantor_events", "web_observations", "observations"}, .dates = {{"observe", 600}}},
      {.at = 305, .calls = {"usage", "vantor_events"}, .dates = {{"usage", 605}}},
      {.at = 900, .calls = {"sync_check", "usage", "vantor_events", "web_observations", "observations", "vantor_report"},
       .dates = {{"report", 1800}}},
      {.at = 3600,
       .calls = {"local_accounts periodic heartbeat", "sync_check", "usage", "vantor_events", "web_observations", "observations",
                 "vantor_report"},
       .dates = {{"accounts", 7200}}}}},

    {"a check with both flags runs policy then commands; a failed policy does not stop commands",
     [](Harness& h) {
         h.client.answer({.policyChanged = true, .commandsPending = true});
         h.client.fail({"policy"});
     },
     {startupAt(0),
      {.at = 5, .calls = {"sync_check", "policy", "commands", "usage", "vantor_events"}, .dates = {{"check", 65}}},
      {.at = 65, .calls = {"sync_check", "policy", "commands", "vantor_events"}, .dates = {{"check", 125}},
       .before = [](Harness& h) { h.client.fail({}); }}}},

    {"a failed sync check skips its follow-ups and is retried on the built-in interval",
     [](Harness& h) {
         h.client.answer({.policyChanged = true, .commandsPending = true});
         h.client.fail({"sync_check"});
         h.client.holdTier(tier("2.0", {{"check", 600}}));
     },
     {startupAt(0),
      // The tier moves the start-up's check date by 540 s.
      {.at = 5, .calls = {"usage", "vantor_events"}, .dates = {{"check", 540}}},
      {.at = 540, .calls = {"sync_check", "usage", "vantor_events", "web_observations", "observations"},
       .dates = {{"check", 600}, {"lastCheck", 540}}},
      {.at = 600, .calls = {"sync_check", "policy", "commands", "vantor_events"}, .dates = {{"check", 1200}},
       .before = [](Harness& h) { h.client.fail({}); }}}},

    {"usage failing under a slower tier is retried after the built-in 300 s, a success repeats after 1800 s",
     [](Harness& h) {
         h.client.holdTier(tier("1.5", {{"usage", 1800}}));
         h.client.fail({"usage"});
     },
     {startupAt(0),
      // The first tick moves the start-up's usage date by the tier's 1500 s.
      {.at = 5, .calls = {"sync_check", "vantor_events"}, .dates = {{"usage", 1500}}},
      {.at = 1500, .calls = {"sync_check", "usage", "vantor_events", "web_observations", "observations", "vantor_report"},
       .dates = {{"usage", 1800}}},
      {.at = 1800, .calls = {"sync_check", "usage", "vantor_events", "web_observations", "observations"},
       .dates = {{"usage", 3600}},
       .before = [](Harness& h) { h.client.fail({}); }}}},

    {"a newly seen account is reported at once and restarts the periodic timer",
     [](Harness& h) { h.hasAccountStore = true; },
     {startupAt(0),
      {.at = 5, .calls = {"local_accounts session_observed heartbeat", "sync_check", "usage", "vantor_events"},
       .dates = {{"accounts", 3605}},
       .before = [](Harness& h) { h.accountWaits = true; }},
      {.at = 3600, .calls = {"sync_check", "usage", "vantor_events", "web_observations", "observations", "vantor_report"}},
      {.at = 3605, .calls = {"local_accounts periodic heartbeat"}, .dates = {{"accounts", 7205}}}}},

    {"a failed account report is retried after the built-in interval, not the tier's",
     [](Harness& h) {
         h.client.holdTier(tier("3.0", {{"accounts", 7200}}));
         h.client.fail({"local_accounts"});
         h.activity = false;
     },
     {startupAt(0),
      {.at = 5, .calls = {}, .dates = {{"accounts", 7200}}},
      {.at = 7200, .calls = {"local_accounts periodic no-heartbeat", "sync_check", "vantor_events"},
       .dates = {{"accounts", 10800}, {"heartbeat", 7800}}}}},

    {"the idle cadence sends only the heartbeat and the hourly account report, without its heartbeat",
     [](Harness& h) { h.activity = false; },
     {startupAt(0),
      {.at = 5, .calls = {}},
      {.at = 599, .calls = {}},
      {.at = 600, .calls = {"sync_check", "vantor_events"}, .dates = {{"heartbeat", 1200}, {"lastCheck", 0}}},
      {.at = 1199, .calls = {}},
      {.at = 3600, .calls = {"local_accounts periodic no-heartbeat", "sync_check", "vantor_events"},
       .dates = {{"heartbeat", 4200}, {"accounts", 7200}}}}},

    {"a failed heartbeat is retried on the built-in idle interval; its follow-ups run",
     [](Harness& h) {
         h.activity = false;
         h.client.holdTier(tier("1.1", {{"idle", 3000}}));
         h.client.answer({.policyChanged = true, .commandsPending = false});
         h.client.fail({"policy"});
     },
     {startupAt(0),
      {.at = 5, .calls = {}, .dates = {{"heartbeat", 3000}}},
      {.at = 3000, .calls = {"sync_check", "policy", "vantor_events"}, .dates = {{"heartbeat", 3600}}},
      {.at = 3600, .calls = {"local_accounts periodic no-heartbeat", "sync_check", "policy", "vantor_events"},
       .dates = {{"heartbeat", 6600}},
       .before = [](Harness& h) { h.client.fail({}); }}}},

    {"going idle uploads what waits at once; going back to normal checks in the same tick",
     [](Harness&) {},
     {startupAt(0),
      {.at = 5, .calls = {"sync_check", "usage", "vantor_events"}},
      {.at = 10, .calls = {"usage", "vantor_events", "web_observations", "observations"},
       .dates = {{"heartbeat", 610}, {"check", 65}, {"usage", 305}, {"observe", 300}},
       .before = [](Harness& h) { h.activity = false; }},
      {.at = 610, .calls = {"sync_check", "vantor_events"}, .dates = {{"heartbeat", 1210}}},
      {.at = 700, .calls = {"sync_check", "vantor_events"},
       .dates = {{"check", 760}, {"usage", 1000}, {"observe", 1000}, {"report", 1600}, {"lastCheck", 700}},
       .before = [](Harness& h) { h.activity = true; }}}},

    {"with the answer window open a check and the policy with its decisions run every 15 s after the last check",
     [](Harness& h) {
         h.window = std::make_shared<RequestAnswerWindow>(nullptr);
         h.window->open("req-1", at(1));
         h.activity = false;
     },
     {startupAt(0),
      {.at = 5, .calls = {"sync_check", "policy", "usage", "vantor_events"}, .dates = {{"lastCheck", 5}, {"check", 65}}},
      {.at = 19, .calls = {}},
      {.at = 20, .calls = {"sync_check", "policy", "vantor_events"}, .dates = {{"lastCheck", 20}, {"check", 80}}},
      {.at = 35, .calls = {"sync_check", "policy", "vantor_events"}},
      // Answered: the window closes and the device falls idle.
      {.at = 50, .calls = {"usage", "vantor_events", "web_observations", "observations"},
       .before = [](Harness& h) { h.window->markAnswered({"REQ-1"}); }}}},

    {"a credential enrolled 29 minutes ago keeps the device in the normal cadence on the built-in intervals",
     [](Harness& h) {
         h.activity = false;
         h.client.enrolled(at(-29 * 60));
         h.client.holdTier(tier("2.0", {{"check", 600}}));
     },
     {startupAt(0),
      {.at = 5, .calls = {"sync_check", "usage", "vantor_events"}, .dates = {{"check", 65}}},
      // Thirty minutes after the enrolment the window ends: the tier applies and the device is idle.
      {.at = 60, .calls = {"usage", "vantor_events", "web_observations", "observations"},
       .dates = {{"check", 605}, {"heartbeat", 660}}}}},

    {"without a protection-report function no report is ever sent",
     [](Harness& h) { h.hasReport = false; },
     {startupAt(0, {"local_accounts startup heartbeat", "policy", "usage", "vantor_events", "commands"}),
      {.at = 5, .calls = {"sync_check", "usage", "vantor_events"}},
      {.at = 900, .calls = {"sync_check", "usage", "vantor_events", "web_observations", "observations"}}}},

    {"start-up failures are only logged and change no date",
     [](Harness& h) {
         h.client.fail({"local_accounts", "policy", "usage", "vantor_events", "commands", "vantor_report"});
     },
     {startupAt(0, kStartup, {{"check", 0}, {"usage", 0}, {"accounts", 3600}, {"report", 900}})}},
};

TEST(RemoteSyncWorkerScenarios, EachTickMakesExactlyTheDueCallsAndLeavesTheDueDates) {
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        Harness h;
        scenario.arrange(h);
        RemoteSyncWorker& worker = h.build();
        for (const Moment& moment : scenario.moments) {
            SCOPED_TRACE((moment.startup ? "start-up at " : "tick at ") + std::to_string(moment.at));
            if (moment.before) moment.before(h);
            if (moment.startup) {
                worker.runStartup(at(moment.at));
            } else {
                worker.tick(at(moment.at));
            }
            EXPECT_EQ(h.client.take(), moment.calls);
            const auto dates = datesOf(worker.schedule());
            for (const auto& [name, expected] : moment.dates) EXPECT_EQ(dates.at(name), expected) << name;
        }
    }
}

TEST(RemoteSyncWorkerScenarios, AFailedStepIsLoggedWithItsNameAndTheTickGoesOn) {
    Harness h;
    h.client.fail({"sync_check", "web_observations"});
    RemoteSyncWorker& worker = h.build();
    worker.runStartup(at(0));
    worker.tick(at(300));
    EXPECT_EQ(h.client.take(), (Texts{"local_accounts startup heartbeat", "policy", "usage", "vantor_events", "commands",
                                      "vantor_report", "sync_check", "usage", "vantor_events", "web_observations",
                                      "observations"}));
    EXPECT_EQ(h.logLines(), (Texts{"Remote sync sync_check failed: refused", "Remote sync web_observations failed: refused"}));
    // Both observation steps ran; one failed, so the next upload follows the built-in interval.
    EXPECT_EQ(datesOf(worker.schedule())["observe"], 600);
}

TEST(RemoteSyncWorkerCadence, TheCadenceEventIsWrittenOnlyWhenTheReasonChanges) {
    struct Case {
        std::string name;
        std::function<void(Harness&)> arrange;
        std::vector<std::function<void(Harness&)>> beforeTicks;  // one tick after each
        Texts events;
    };
    const auto activity = [](std::optional<bool> value) { return [value](Harness& h) { h.activity = value; }; };
    const std::vector<Case> cases = {
        {"no activity function is activity unknown, never idle", [](Harness& h) { h.hasActivity = false; },
         {[](Harness&) {}, [](Harness&) {}}, {"normal activity_unknown"}},
        {"a function that cannot tell is the same", activity(std::nullopt), {[](Harness&) {}, [](Harness&) {}},
         {"normal activity_unknown"}},
        {"child active, then idle, then active again", activity(true),
         {[](Harness&) {}, activity(false), activity(false), activity(true)},
         {"normal child_active", "idle no_child_active", "normal child_active"}},
        {"the answer window closing and reopening between ticks writes nothing",
         [](Harness& h) {
             h.activity = false;
             h.window = std::make_shared<RequestAnswerWindow>(nullptr);
             h.window->open("a", at(0));
         },
         {[](Harness&) {},
          [](Harness& h) {
              h.window->markAnswered({"a"});
              h.window->open("b", at(1));
          }},
         {"normal answer_window"}},
        {"activity outranks the answer window",
         [](Harness& h) {
             h.window = std::make_shared<RequestAnswerWindow>(nullptr);
             h.window->open(std::nullopt, at(0));
             h.client.enrolled(at(0));
         },
         {[](Harness&) {}, activity(false), [](Harness& h) { h.window->markAnswered({}); }},
         {"normal child_active", "normal answer_window"}},
        {"the pairing window keeps a quiet device normal",
         [](Harness& h) {
             h.activity = false;
             h.client.enrolled(at(0));
         },
         {[](Harness&) {}}, {"normal pairing_window"}},
        {"no credential is no pairing window", activity(false), {[](Harness&) {}}, {"idle no_child_active"}},
        {"an enrolment 30 minutes ago is outside the pairing window",
         [](Harness& h) {
             h.activity = false;
             h.client.enrolled(at(2 - 1800));
         },
         {[](Harness&) {}, [](Harness&) {}}, {"normal pairing_window", "idle no_child_active"}},
        {"an enrolment in the future is inside the pairing window",
         [](Harness& h) {
             h.activity = false;
             h.client.enrolled(at(3600));
         },
         {[](Harness&) {}}, {"normal pairing_window"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h);
        RemoteSyncWorker& worker = h.build();
        worker.runStartup(at(0));
        double now = 1;
        for (const auto& before : c.beforeTicks) {
            before(h);
            worker.tick(at(now++));
        }
        EXPECT_EQ(h.cadenceEvents(), c.events);
    }
}

TEST(RemoteSyncWorkerCadence, ANewTierShiftsTheDueDatesByTheChangeOfEachIntervalBothWays) {
    Harness h;
    RemoteSyncWorker& worker = h.build();
    worker.runStartup(at(0));
    worker.tick(at(5));
    const auto before = datesOf(worker.schedule());
    EXPECT_EQ(before.at("check"), 65);

    h.client.holdTier(tier("1.2", {{"check", 600}, {"usage", 900}, {"accounts", 30}, {"unknown", 5000}}));
    worker.tick(at(10));
    auto dates = datesOf(worker.schedule());
    EXPECT_EQ(dates["check"], 605);
    EXPECT_EQ(dates["usage"], 305 + 600);
    EXPECT_EQ(dates["observe"], before.at("observe"));
    EXPECT_EQ(dates["accounts"], before.at("accounts"));  // an override below the built-in one does nothing
    EXPECT_EQ(dates["report"], before.at("report"));
    EXPECT_EQ(dates["lastCheck"], 5);
    EXPECT_EQ(worker.schedule().intervals,
              (CadenceIntervals{.check = 600, .idle = 600, .usage = 900, .observe = 300, .accounts = 3600}));

    // The same intervals under the next tick move nothing; the built-in tier moves everything back.
    worker.tick(at(11));
    EXPECT_EQ(datesOf(worker.schedule()), dates);
    h.client.holdTier(CadenceTier::builtIn());
    worker.tick(at(12));
    dates = datesOf(worker.schedule());
    EXPECT_EQ(dates["check"], 65);
    EXPECT_EQ(dates["usage"], 305);
    EXPECT_EQ(worker.schedule().intervals, worker.schedule().defaults);
}

TEST(RemoteSyncWorkerCadence, ThePairingWindowHoldsTheBuiltInIntervalsUntilItEnds) {
    Harness h;
    h.client.enrolled(at(-600));
    h.client.holdTier(tier("2.0", {{"check", 600}}));
    RemoteSyncWorker& worker = h.build();
    worker.runStartup(at(0));
    worker.tick(at(5));
    EXPECT_EQ(worker.schedule().intervals, worker.schedule().defaults);
    EXPECT_EQ(datesOf(worker.schedule())["check"], 65);
    worker.tick(at(1200));  // 30 minutes after the enrolment
    EXPECT_EQ(worker.schedule().intervals.check, 600);
    EXPECT_EQ(datesOf(worker.schedule())["check"], 1200 + 600);
}

TEST(RemoteSyncWorkerSettings, IntervalsAndTheTickPeriodFollowTheSettingsWithinTheirFloors) {
    struct Case {
        std::string name;
        std::function<void(RemoteSyncOptions&)> change;
        CadenceIntervals defaults;
        double tickPeriod;
        double reportAfterStart;
    };
    const std::vector<Case> cases = {
        {"built-in settings", [](RemoteSyncOptions&) {}, {60, 600, 300, 300, 3600}, 5, 900},
        {"a 2 s check gives a 2 s tick", [](RemoteSyncOptions& o) { o.commandPollIntervalSeconds = 2; },
         {2, 600, 300, 300, 3600}, 2, 900},
        {"intervals below their floors",
         [](RemoteSyncOptions& o) {
             o.commandPollIntervalSeconds = 0;
             o.idleHeartbeatIntervalSeconds = -5;
             o.usageUploadIntervalSeconds = 0;
             o.observationUploadIntervalSeconds = 0;
             o.localAccountScanIntervalSeconds = 59;
             o.vantorReportIntervalSeconds = 29;
         },
         {1, 1, 1, 1, 60}, 1, 30},
        {"the shortest of check, usage and observe", [](RemoteSyncOptions& o) {
             o.usageUploadIntervalSeconds = 4;
             o.observationUploadIntervalSeconds = 3;
         },
         {60, 600, 4, 3, 3600}, 3, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.change(h.options);
        RemoteSyncWorker& worker = h.build();
        EXPECT_EQ(worker.schedule().defaults, c.defaults);
        EXPECT_EQ(worker.schedule().intervals, c.defaults);
        EXPECT_EQ(worker.tickPeriod().count(), c.tickPeriod);
        EXPECT_EQ(datesOf(worker.schedule())["check"], secondsOf(RemoteSyncWorker::distantPast()));
        worker.runStartup(at(0));
        EXPECT_EQ(datesOf(worker.schedule())["report"], c.reportAfterStart);
    }
}

TEST(RemoteSyncWorkerSettings, UsageUploadedElsewhereMovesTheNextUploadByTheCurrentInterval) {
    Harness h;
    RemoteSyncWorker& worker = h.build();
    worker.runStartup(at(0));
    worker.usageUploaded(at(100));
    EXPECT_EQ(datesOf(worker.schedule())["usage"], 400);
    h.client.holdTier(tier("1.0", {{"usage", 1800}}));
    worker.tick(at(101));  // the tier moves the date by 1500 s; nothing is due
    EXPECT_EQ(h.client.take(), (Texts{"local_accounts startup heartbeat", "policy", "usage", "vantor_events", "commands",
                                      "vantor_report", "sync_check", "vantor_events"}));
    worker.usageUploaded(at(200));
    EXPECT_EQ(datesOf(worker.schedule())["usage"], 2000);
}

TEST(RemoteSyncWorkerLoop, ADisabledWorkerLogsOnceAndNeverCallsTheClient) {
    Harness h;
    h.options.enabled = false;
    RemoteSyncWorker& worker = h.build();
    worker.start();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.stop());
    EXPECT_EQ(h.logLines(), (Texts{"Remote sync disabled; worker not started."}));
    EXPECT_TRUE(h.client.take().empty());
    EXPECT_TRUE(h.time.sleeps().empty());
}

TEST(RemoteSyncWorkerLoop, TheLoopRunsTheStartupThenATickEveryPeriodUntilStoppedAndCanStartAgain) {
    Harness h;
    RemoteSyncWorker& worker = h.build();
    worker.start();
    ASSERT_TRUE(h.time.awaitSleeping(1));
    worker.start();  // a second start while the loop runs starts nothing
    EXPECT_TRUE(worker.isRunning());
    EXPECT_EQ(h.client.take(), kStartup);

    h.time.advance(5);
    ASSERT_TRUE(h.time.awaitSleeping(1));
    EXPECT_EQ(h.client.take(), (Texts{"sync_check", "usage", "vantor_events"}));
    h.time.advance(5);
    ASSERT_TRUE(h.time.awaitSleeping(1));
    EXPECT_TRUE(h.client.take().empty());
    EXPECT_EQ(h.time.sleeps(), (std::vector<double>{5, 5, 5}));

    EXPECT_TRUE(worker.stop());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.stop());
    ASSERT_TRUE(h.time.awaitSleeping(0));

    // A new start waits for the old loop and runs a new start-up pass.
    worker.start();
    ASSERT_TRUE(h.time.awaitSleeping(1));
    EXPECT_EQ(h.client.take(), kStartup);
    EXPECT_EQ(h.logLines(), Texts{});
}

}  // namespace sync_worker_cases
}  // namespace norvale::daemon
