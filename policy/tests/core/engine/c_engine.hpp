#pragma once
// An engine made and driven through the C interface with a fixture bundle of tests/data/engine put in
// force, and builders of the process reports the host sends. Times are UTC (offset 0); the usage
// day begins at 04:00; the lease is a day unless a test
// says otherwise, so usage adds up between events far apart.
//
// The fixture is installed through norvale_core_replace_policy, as the host installs a bundle.
//
// The fixture bundles (tests/data/engine/), shared by the engine's decision and scenario tests:
// - family.json, compiled dialect, revision 42, device "dev-1":
//   child 1001: screen time "screen:device" ("Laptop") 180 minutes a day, allowed 07:00-21:00;
//     "app:game" (process "game", allowed under /opt/game, 60 minutes) and "app:chess" (no path
//     allowance, a parent block from 2024-03-09T12:00Z) share the group "group:games" ("Games",
//     90 minutes); "app:editor" in mode "warn"; "app:tool" with path rules (allowed /opt/tools,
//     blocked /media and path class "downloads"); "app:terminal" blocked now; "app:paint" 30
//     minutes, allowed 08:00-18:00, temporarily unlocked until 20:00 on 2024-03-09; two rules for
//     "app:notes", the second blocking /media; the web target "web:domain:video.example" ("Video",
//     mode "inform", 30 minutes); path class "downloads" blocked (notify, approval); unknown apps
//     "track_only"; unknown web targets blocked.
//   child 1002: 240 screen minutes a day; "app:game" 120 minutes; "web:domain:video.example"
//     without limit; unknown apps blocked with notify.
//   child 1003: "app:game" without limits and no fallback policies.
// - family_legacy.json, legacy dialect, revision 7: child 1001 with "app:reader", the category
//   target "web:category:kids_video" (cartoons.example is in that category), class defaults
//   "games" (under /usr/games, block, notify) and "office" (under /opt/office, allow, notify),
//   unknown apps allowed and unknown web targets "allow_notify".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/policy_core.hpp"
#include "util/keys.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c_engine {

using nlohmann::json;

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/engine/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One process as the host reports it at a launch or in a batch.
struct Process {
    std::string subject = "1001";
    std::int32_t pid = 100;
    std::string name = "game";
    std::optional<std::string> path = "/opt/game/game";
    std::optional<std::string> started = "2024-03-09T10:00:00Z";
    bool trusted = false;
    json extra = json::object();  // further keys: display_name, path_class, web_domain, ...

    json payload() const {
        json p = {{"device_id", "dev-1"},
                  {"platform", "linux"},
                  {"subject_platform_id", subject},
                  {"process_id", pid},
                  {"raw_process_name", name},
                  {"path_present", path.has_value()},
                  {"is_trusted_location", trusted}};
        p["process_started_at_utc"] = started ? json(*started) : json(nullptr);
        p["normalized_path"] = path ? json(*path) : json(nullptr);
        p.update(extra);
        return p;
    }
};

// A web target a browser reports as a start.
inline Process web_target(std::int32_t pid, std::string domain, std::string subject = "1001") {
    Process p;
    p.subject = std::move(subject);
    p.pid = pid;
    p.name = "browser";
    p.path = "/usr/bin/browser";
    p.trusted = true;
    p.extra = {{"web_domain", std::move(domain)}};
    return p;
}

// The key of a child's usage bucket (and of a used-up limit) on a usage date.
inline std::string state_key(const std::string& subject, const std::string& tracking_key,
                             const std::string& usage_date = "2024-03-09") {
    return build_state_key(subject, tracking_key, usage_date);
}

class CEngine {
public:
    explicit CEngine(const std::string& fixture, std::int64_t lease_seconds = 86400) {
        const std::string config =
            R"({"schema_version":1,"type":"core_config","device_id":"dev-1","platform":"linux",)"
            R"("day_reset_time_local":"04:00","warning_threshold_seconds":[300],"lease_duration_seconds":)" +
            std::to_string(lease_seconds) + "}";
        NorvaleBuffer out{};
        const std::int32_t code =
            norvale_core_create(reinterpret_cast<const std::uint8_t*>(config.data()), config.size(), &handle_, &out);
        norvale_core_free_buffer(out.pointer, out.length);
        EXPECT_EQ(code, 0);
        if (handle_ != nullptr && !fixture.empty()) put_in_force(read_fixture(fixture));
    }
    ~CEngine() {
        if (handle_ != nullptr) norvale_core_destroy(handle_);
    }
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // The engine behind the handle, to look at its state.
    PolicyCore& engine() { return *static_cast<PolicyCore*>(handle_); }

    // The return code and the document of one event.
    std::pair<std::int32_t, std::string> submit_text(std::string_view event_type, const json& payload,
                                                     std::string_view at) {
        const json event = {{"schema_version", 1},
                            {"type", "event"},
                            {"event_id", "ev-" + std::to_string(++events_)},
                            {"event_type", event_type},
                            {"source", "monitor"},
                            {"sequence_number", nullptr},
                            {"occurred_at_utc", at},
                            {"local_offset_minutes", 0},
                            {"payload", payload}};
        const std::string text = event.dump();
        NorvaleBuffer out{};
        const std::int32_t code = norvale_core_submit_event(
            handle_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &out);
        std::string answer(reinterpret_cast<const char*>(out.pointer), out.length);
        norvale_core_free_buffer(out.pointer, out.length);
        return {code, std::move(answer)};
    }

    // The processing result of an event the engine must accept.
    json submit(std::string_view event_type, const json& payload, std::string_view at) {
        auto [code, text] = submit_text(event_type, payload, at);
        EXPECT_EQ(code, 0) << text;
        return json::parse(text);
    }

    json start(const Process& process, std::string_view at = "2024-03-09T10:00:00Z") {
        return submit("process_started", process.payload(), at);
    }
    json stop(std::int32_t pid, std::string_view at) {
        return submit("process_stopped", json{{"process_id", pid}}, at);
    }
    json batch(std::string_view scope, const std::vector<Process>& observed, std::string_view at,
               std::optional<std::string> subject = std::nullopt) {
        json observations = json::array();
        for (const Process& p : observed) observations.push_back(p.payload());
        json payload = {{"scope", scope}, {"observations", observations}};
        if (subject) payload["subject_platform_id"] = *subject;
        return submit("process_snapshot_batch", payload, at);
    }

    // The ids of the running processes, ascending.
    std::vector<std::int32_t> active_ids() {
        std::vector<std::int32_t> ids;
        for (const auto& entry : engine().runtime().active_processes) ids.push_back(entry.first);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Every second written to the usage bucket of a child's tracking key on a usage date, whatever
    // kind; 0 when there is no bucket.
    std::int64_t used_seconds(const std::string& subject, const std::string& tracking_key,
                              const std::string& usage_date = "2024-03-09") {
        const auto& buckets = engine().runtime().usage_buckets;
        const auto it = buckets.find(state_key(subject, tracking_key, usage_date));
        if (it == buckets.end()) return 0;
        const auto& b = it->second;
        return std::int64_t{b.foreground_seconds} + b.background_seconds + b.idle_seconds + b.locked_seconds;
    }

    // The foreground process of a child; none without an entry or without a foreground.
    std::optional<std::int32_t> foreground(const std::string& subject) {
        const auto& activity = engine().runtime().user_activity;
        const auto it = activity.find(subject);
        return it == activity.end() ? std::nullopt : it->second.foreground_process_id;
    }

    // Installs `bundle` as the host installs one.
    void put_in_force(const std::string& bundle) {
        NorvaleBuffer out{};
        const std::int32_t code = norvale_core_replace_policy(
            handle_, reinterpret_cast<const std::uint8_t*>(bundle.data()), bundle.size(), &out);
        const std::string answer(reinterpret_cast<const char*>(out.pointer), out.length);
        norvale_core_free_buffer(out.pointer, out.length);
        ASSERT_EQ(code, 0) << answer;
    }

private:
    void* handle_ = nullptr;
    int events_ = 0;
};

}  // namespace norvale::policy::testing_c_engine
