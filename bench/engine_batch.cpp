// One snapshot batch of 100, 500 and 2,000 observed processes against a child's policy of 1,000
// app rules (ten groups, an app and a group limit each, a screen-time limit with an allowed
// window). The batch is read from its document and submitted as the host submits it: every
// observation is classified against the rules and its limits evaluated, then the active set is
// reconciled. Each iteration repeats the sweep at the same instant, so after the first the
// processes are found unchanged and no usage is accounted (the accounting pass has its own
// benchmark, engine_accounting).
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

namespace {

using namespace norvale::policy;
using nlohmann::json;

constexpr int kRules = 1000;
constexpr int kGroups = 10;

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

// A sweep of `count` processes of the child, spread over the rules, each in its rule's folder.
std::string batch_event(int count) {
    json observations = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "example-" + std::to_string(i % kRules);
        observations.push_back({{"subject_platform_id", "1001"},
                                {"process_id", 1000 + i},
                                {"process_started_at_utc", "2024-03-09T09:00:00Z"},
                                {"raw_process_name", name},
                                {"normalized_path", "/opt/" + name + "/" + name},
                                {"path_present", true},
                                {"is_trusted_location", false}});
    }
    const json event = {{"schema_version", 1},
                        {"type", "event"},
                        {"event_id", "ev-batch"},
                        {"event_type", "process_snapshot_batch"},
                        {"source", "monitor"},
                        {"sequence_number", nullptr},
                        {"occurred_at_utc", "2024-03-09T10:00:00Z"},
                        {"local_offset_minutes", 0},
                        {"payload", {{"scope", "sweep"}, {"observations", observations}}}};
    return event.dump();
}

void SnapshotBatchAgainstThousandRules(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto core = engine_with_rules();
    if (!core) {
        state.SkipWithError("engine or policy set-up failed");
        return;
    }
    const std::string text = batch_event(count);
    for (auto _ : state) {
        auto envelope = read_event_request(text);
        auto result = core->submit_event(std::move(*envelope));
        if (!result || result->primary_reason_code != "allowed_tracking_started") {
            state.SkipWithError("the batch was not handled as an allowed sweep");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["active"] = static_cast<double>(core->runtime().active_processes.size());
}
BENCHMARK(SnapshotBatchAgainstThousandRules)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
