// Recording web visits into the per-child web-visit store, every child at its cap of 512 hosts. A
// visit to a known host is a lookup and an update in place; a new host evicts the child's least
// recently seen one. The children argument shows that a new host's cost does not grow with the
// other children's entries: 1 child against 8 should time the same.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cloud/sync/web_visit_observation_store.hpp"

namespace {

using namespace norvale;
using namespace std::chrono;

const contracts::Timestamp kVisitStart = sys_days(2026y / June / 2) + hours(8);

std::string hostName(int child, int index) {
    return "site-" + std::to_string(index) + ".child-" + std::to_string(child) + ".example.com";
}

// Every child full: 512 hosts each, seen one second apart.
void fillChildren(daemon::WebVisitObservationStore& store, int children) {
    for (int child = 0; child < children; ++child) {
        const std::string subject = std::to_string(501 + child);
        for (int i = 0; i < daemon::WebVisitObservationStore::defaultMaxHostsPerUser; ++i) {
            store.recordVisit(subject, hostName(child, i), "example.com", false, kVisitStart + seconds(i));
        }
    }
}

void RecordKnownHost(benchmark::State& state) {
    const int children = static_cast<int>(state.range(0));
    daemon::WebVisitObservationStore store;
    fillChildren(store, children);
    std::vector<std::string> hosts;
    for (int i = 0; i < 64; ++i) hosts.push_back(hostName(0, i * 8));
    contracts::Timestamp at = kVisitStart + hours(1);
    std::size_t next = 0;
    for (auto _ : state) {
        store.recordVisit("501", hosts[next], "example.com", false, at);
        next = (next + 1) % hosts.size();
        at += seconds(1);
    }
}
BENCHMARK(RecordKnownHost)->Arg(1)->Arg(8);

void RecordNewHost(benchmark::State& state) {
    const int children = static_cast<int>(state.range(0));
    daemon::WebVisitObservationStore store;
    fillChildren(store, children);
    contracts::Timestamp at = kVisitStart + hours(1);
    int fresh = 0;
    for (auto _ : state) {
        // Each new host, the latest seen, pushes out the child's oldest.
        store.recordVisit("501", "new-" + std::to_string(fresh++) + ".example.org", "", false, at);
        at += seconds(1);
    }
}
BENCHMARK(RecordNewHost)->Arg(1)->Arg(8);

}  // namespace
