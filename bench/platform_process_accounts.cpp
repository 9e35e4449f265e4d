// What telling a process's account costs. Every exec of the machine asks once: a person's uid is
// answered at once; root's and a system account's by the process's user namespace alone (one look
// and one comparison); an id beyond the person uids by the subordinate ranges as well (the file's
// state looked at once a second at most). This process asks about itself, as root and as ids it
// does not have: the answer's cost does not depend on whose uid it really runs under.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>

#include "norvale/platform/process_accounts.hpp"

namespace {

using namespace norvale;

void accountOf(benchmark::State& state, std::uint32_t uid) {
    const platform::ProcessAccounts accounts;
    const auto pid = static_cast<std::int32_t>(::getpid());
    for (auto _ : state) benchmark::DoNotOptimize(accounts.accountOf(pid, uid));
}

void BM_AccountOfAPerson(benchmark::State& state) { accountOf(state, 1000); }
void BM_AccountOfRoot(benchmark::State& state) { accountOf(state, 0); }
void BM_AccountOfASystemAccount(benchmark::State& state) { accountOf(state, 104); }
void BM_AccountOfAnIdBeyondThePersons(benchmark::State& state) { accountOf(state, 100000); }

BENCHMARK(BM_AccountOfAPerson);
BENCHMARK(BM_AccountOfRoot);
BENCHMARK(BM_AccountOfASystemAccount);
BENCHMARK(BM_AccountOfAnIdBeyondThePersons);

}  // namespace
