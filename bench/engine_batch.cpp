// One snapshot batch of 100, 500 and 2,000 observed processes against a child's policy of 1,000
// app rules (ten groups, an app and a group limit each, a screen-time limit with an allowed
// window), as a running daemon sends them: every batch comes one second after the last, so the
// batch first accounts that second of use of every open session, then judges every observation
// (its rules, then its limits, whose remaining time has changed) and reconciles the active set.
// The batch is read from its document and submitted as the host submits it. The first batch
// registers the processes; the timed ones find them running and counting.
// Load offered: the counters "observations", "rules" and "seconds_between_batches".
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/engine/policy_core.hpp"
#include "core/policy/compiled_policy_compiler.hpp"
#include "model/request_checks.hpp"
#include "support/app_rule_bundle.hpp"
#include "util/instant.hpp"

namespace {

using namespace norvale::policy;
using nlohmann::json;

constexpr int kRules = 1000;
constexpr int kGroups = 10;
constexpr std::int64_t kFirstBatch = 1709978400;  // 2024-03-09T10:00:00Z, inside the allowed window
const std::string kTimePlaceholder = "2000-01-01T00:00:00Z";

std::string bundle_text() { return norvale::bench::appRuleBundleText(kRules, "1001", kGroups); }

std::unique_ptr<PolicyCore> engine_with_rules() {
    auto created = PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {300}, 300});
    if (!created) return nullptr;
    auto document = check_policy_bundle(bundle_text());
    if (!document) return nullptr;
    const auto* compiled = std::get_if<CompiledPolicyBundleRequest>(&*document);
    if (compiled == nullptr) return nullptr;
    auto state = compile_compiled_policy(*compiled, "dev-1", "linux");
    if (!state) return nullptr;
    created->core->put_policy_in_force(std::move(*state));
    return std::move(created->core);
}

// A sweep of `count` processes of the child, spread over the rules, each in its rule's folder,
// taken at the time kTimePlaceholder stands for.
std::string batch_event(int count) {
    json observations = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "example-" + std::to_string(i % kRules);
        // The keys the daemon writes for a process of its own account's child.
        observations.push_back({{"platform", "macos"},
                                {"subject_platform_id", "1001"},
                                {"process_id", 1000 + i},
                                {"process_started_at_utc", "2024-03-09T09:00:00.250Z"},
                                {"raw_process_name", name},
                                {"normalized_path", "/opt/" + name + "/" + name},
                                {"path_present", true},
                                {"is_trusted_location", false},
                                {"is_os_component", false}});
    }
    const json event = {{"schema_version", 1},
                        {"type", "event"},
                        {"event_id", "ev-batch"},
                        {"event_type", "process_snapshot_batch"},
                        {"source", "monitor"},
                        {"sequence_number", nullptr},
                        {"occurred_at_utc", kTimePlaceholder},
                        {"local_offset_minutes", 0},
                        {"payload", {{"scope", "sweep"}, {"observations", observations}}}};
    return event.dump();
}

// The batch's document, taken at `at`.
class TimedBatch {
public:
    explicit TimedBatch(int count) : text_(batch_event(count)), stamp_(text_.find(kTimePlaceholder)) {}
    const std::string& at(std::int64_t seconds) {
        text_.replace(stamp_, kTimePlaceholder.size(), format_utc(Instant{seconds, 0}).substr(0, 19) + "Z");
        return text_;
    }

private:
    std::string text_;
    std::size_t stamp_;
};

bool submitted_as_allowed_sweep(PolicyCore& core, const std::string& text) {
    auto envelope = read_event_request(text);
    if (!envelope) return false;
    auto result = core.submit_event(std::move(*envelope));
    return result && result->primary_reason_code == "allowed_tracking_started";
}

void SnapshotBatchEverySecondAgainstThousandRules(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto core = engine_with_rules();
    if (!core) {
        state.SkipWithError("engine or policy set-up failed");
        return;
    }
    TimedBatch batch(count);
    std::int64_t at = kFirstBatch;
    // The first sweep after the processes started registers them all.
    if (!submitted_as_allowed_sweep(*core, batch.at(at))) {
        state.SkipWithError("the first batch was not handled as an allowed sweep");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string& text = batch.at(++at);
        bytes += text.size();
        if (!submitted_as_allowed_sweep(*core, text)) {
            state.SkipWithError("the batch was not handled as an allowed sweep");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["observations"] = count;
    state.counters["rules"] = kRules;
    state.counters["seconds_between_batches"] = 1;
    state.counters["active"] = static_cast<double>(core->runtime().active_processes.size());
}
BENCHMARK(SnapshotBatchEverySecondAgainstThousandRules)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
