// One child execution guard decision with 100 configured path prefixes (50 blocked, 50 allowed),
// for the paths that walk the most rules: a trusted program that passes every list, and a
// program from a user's Downloads folder.
#include <benchmark/benchmark.h>

#include <string>

#include "judging/child_execution_guard_policy.hpp"

namespace {

using namespace norvale::daemon;

MonitoringOptions optionsWithHundredPrefixes() {
    MonitoringOptions options;
    for (int i = 0; i < 50; ++i) {
        options.childExecutionBlockedPathPrefixes.push_back("/srv/blocked/area-" + std::to_string(i) + "/");
        options.childExecutionAllowedPathPrefixes.push_back("/srv/allowed/area-" + std::to_string(i) + "/");
    }
    return options;
}

void evaluate(benchmark::State& state, const char* path) {
    const ChildExecutionGuardPolicy guard{optionsWithHundredPrefixes()};
    const std::optional<std::string> executablePath{path};
    const std::vector<std::string> policyPrefixes;
    for (auto _ : state) {
        auto decision = guard.evaluate("firefox-esr", executablePath, ExecutablePathCheck::verified, false,
                                       policyPrefixes);
        benchmark::DoNotOptimize(decision);
    }
}

void BM_GuardTrustedProgram(benchmark::State& state) { evaluate(state, "/usr/lib/firefox-esr/firefox-esr"); }
void BM_GuardDownloadedProgram(benchmark::State& state) { evaluate(state, "/home/kid/Downloads/firefox-esr"); }

BENCHMARK(BM_GuardTrustedProgram);
BENCHMARK(BM_GuardDownloadedProgram);

}  // namespace
