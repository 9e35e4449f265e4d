#pragma once
// Test support for the web-filter coordinator: an engine whose answers the test scripts, a store of
// recorded observations, and a coordinator over them with a real diagnostic log in a temporary
// folder and a captured system log.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host/policy_core_event_submitting.hpp"
#include "web_filter/lumisk_coordinator.hpp"

namespace norvale::daemon::testing {

using namespace std::chrono_literals;

inline const contracts::Timestamp lumiskStart{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 9h};

// One event handed to the engine.
struct EngineCall {
    std::string eventType;  // "process_started" or "process_stopped"
    std::string source;
    contracts::Timestamp occurredAtUtc{};
    PolicyCoreProcessStartedPayload started{};  // for a start
    PolicyCoreProcessStoppedPayload stopped{};  // for a stop

    std::string host() const { return started.webDomain.value_or(""); }
};

// Answers every event from `answer` (by default an accepted result without actions). While
// `holdNext` is set, the next call waits inside the engine until release(); the engine counts the
// calls that overlap.
class ScriptedEngine final : public PolicyCoreEventSubmitting {
public:
    std::function<Submitted(const EngineCall&)> answer = [](const EngineCall&) -> Submitted {
        return PolicyCoreProcessingResult{.accepted = true};
    };

    Submitted submitProcessStarted(std::string_view source, contracts::Timestamp occurredAtUtc,
                                   const PolicyCoreProcessStartedPayload& payload) override {
        return take(EngineCall{.eventType = "process_started", .source = std::string(source),
                               .occurredAtUtc = occurredAtUtc, .started = payload});
    }
    Submitted submitProcessStopped(std::string_view source, contracts::Timestamp occurredAtUtc,
                                   const PolicyCoreProcessStoppedPayload& payload) override {
        return take(EngineCall{.eventType = "process_stopped", .source = std::string(source),
                               .occurredAtUtc = occurredAtUtc, .stopped = payload});
    }

    std::vector<EngineCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<EngineCall> callsOf(std::string_view eventType) const {
        std::vector<EngineCall> out;
        for (const EngineCall& call : calls()) {
            if (call.eventType == eventType) out.push_back(call);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // The next call waits in the engine until release().
    void holdNext() {
        std::lock_guard lock(mutex_);
        holding_ = true;
        released_ = false;
    }
    // Blocks until a held call has arrived.
    void awaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }

private:
    Submitted take(EngineCall call) {
        std::unique_lock lock(mutex_);
        ++inside_;
        mostAtOnce_ = std::max(mostAtOnce_, inside_);
        calls_.push_back(call);
        if (holding_) {
            holding_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            held_ = false;
        }
        --inside_;
        lock.unlock();
        return answer(call);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EngineCall> calls_;
    bool holding_ = false;
    bool held_ = false;
    bool released_ = false;
    int inside_ = 0;
    int mostAtOnce_ = 0;
};

// An engine answer with the given actions and primary reason code.
inline PolicyCoreEventSubmitting::Submitted answerWith(std::vector<PolicyCoreActionRequest> actions,
                                                       std::optional<std::string> primaryReasonCode = std::nullopt) {
    return PolicyCoreProcessingResult{.accepted = true, .primaryReasonCode = std::move(primaryReasonCode),
                                      .actions = std::move(actions)};
}

inline PolicyCoreEventSubmitting::Submitted engineFailure() {
    return std::unexpected(PolicyCoreError{.message = "engine went away", .errorCode = "native_call_failed"});
}

inline PolicyCoreActionRequest webAction(std::string type, std::string trackingKey,
                                         std::optional<std::int64_t> remainingSeconds = std::nullopt,
                                         std::optional<std::string> message = std::nullopt) {
    return PolicyCoreActionRequest{.actionType = std::move(type), .trackingKey = std::move(trackingKey),
                                   .remainingSeconds = remainingSeconds, .message = std::move(message)};
}

struct ObservedVisit {
    std::string subject;
    std::string host;
    std::string registrableDomain;
    bool blocked = false;
    contracts::Timestamp observedAtUtc{};

    bool operator==(const ObservedVisit&) const = default;
};

class RecordingObservations final : public WebVisitObservationRecording {
public:
    void recordVisit(std::string_view subjectPlatformId, std::string_view host, std::string_view registrableDomain,
                     bool blocked, contracts::Timestamp observedAtUtc) override {
        visits.push_back({std::string(subjectPlatformId), std::string(host), std::string(registrableDomain), blocked,
                          observedAtUtc});
    }

    std::vector<ObservedVisit> visits;
};

inline contracts::CompanionWebVisit webVisit(std::string host, std::string browser = "",
                                             std::optional<contracts::Timestamp> occurredAtUtc = std::nullopt) {
    return contracts::CompanionWebVisit{.host = std::move(host), .browser = std::move(browser),
                                        .occurredAtUtc = occurredAtUtc};
}

// A coordinator over a scripted engine, with the diagnostic log on.
class LumiskCoordinatorFixture {
public:
    static inline const std::string child = "501";
    static inline const std::set<std::string> children{"501", "502"};

    LumiskCoordinatorFixture()
        : clock(lumiskStart),
          diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock, systemFiles()),
          coordinator(LumiskCoordinator::Dependencies{.policyCoreHost = &engine,
                                                      .diagnostics = &diagnostics,
                                                      .observationStore = &observations,
                                                      .logSink = &log}) {}

    // The diagnostic lines written so far, optionally only those of `event`.
    std::vector<contracts::coding::Json> lines(std::string_view event = {}) const {
        std::vector<contracts::coding::Json> out;
        const auto file = root / "logs/monitor.jsonl";
        if (!std::filesystem::exists(file)) return out;
        std::istringstream in(TemporaryDirectory::read(file));
        for (std::string line; std::getline(in, line);) {
            auto json = contracts::coding::Json::parse(line);
            if (event.empty() || json["event"] == event) out.push_back(std::move(json));
        }
        return out;
    }

    std::vector<contracts::CompanionWebVerdict> visit(std::vector<contracts::CompanionWebVisit> visits,
                                                      contracts::Timestamp at, const std::string& subject = child) {
        return coordinator.handleWebVisits(subject, children, visits, at, false);
    }
    std::vector<contracts::CompanionWebVerdict> activity(std::vector<contracts::CompanionWebVisit> pools,
                                                         std::optional<std::string> browser, contracts::Timestamp at,
                                                         const std::string& subject = child) {
        return coordinator.handleWebActivity(subject, children, pools, browser, at);
    }

    TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics;
    platform::CapturingLogSink log;
    ScriptedEngine engine;
    RecordingObservations observations;
    LumiskCoordinator coordinator;
};

}  // namespace norvale::daemon::testing
