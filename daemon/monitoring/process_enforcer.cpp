#include "monitoring/process_enforcer.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace norvale::daemon {

std::vector<bool> ProcessEnforcer::terminateTogether(const std::vector<std::int64_t>& processIds,
                                                     const std::string& appName, const std::string& userSid,
                                                     const std::string& reason) {
    return runTogether(processIds, [&](std::int64_t processId) {
        return terminate(processId, appName, userSid, reason);
    });
}

std::vector<bool> ProcessEnforcer::runTogether(const std::vector<std::int64_t>& processIds,
                                               const std::function<bool(std::int64_t)>& terminateOne) {
    // One slot per process, each written by the one worker that takes it (std::vector<bool> packs
    // its values into shared words).
    std::vector<char> results(processIds.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < processIds.size(); index = next++) {
            results[index] = terminateOne(processIds[index]) ? 1 : 0;
        }
    };
    {
        std::vector<std::jthread> workers;
        const std::size_t wanted = std::min(processIds.size(), concurrentTerminations);
        for (std::size_t i = 1; i < wanted; ++i) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads now: the workers already there take the rest
            }
        }
        work();  // the caller's thread is one of the workers
    }
    return {results.begin(), results.end()};
}

}  // namespace norvale::daemon
