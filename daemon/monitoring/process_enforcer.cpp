#include "monitoring/process_enforcer.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace norvale::daemon {

namespace {

// An ending in one step: the whole of terminate(), grace and all, on the thread that steps it.
class WholeEnding final : public ProcessEnforcer::Ending {
public:
    WholeEnding(ProcessEnforcer& enforcer, std::int64_t processId, std::string appName, std::string userSid,
                std::string reason, std::vector<std::int64_t> lineage, bool atOnce)
        : enforcer_(enforcer), processId_(processId), appName_(std::move(appName)), userSid_(std::move(userSid)),
          reason_(std::move(reason)), lineage_(std::move(lineage)), atOnce_(atOnce) {}

    std::optional<std::chrono::duration<double>> step() override {
        result_ = atOnce_ ? enforcer_.terminateAtOnce(processId_, appName_, userSid_, reason_, lineage_)
                          : enforcer_.terminate(processId_, appName_, userSid_, reason_, lineage_);
        return std::nullopt;
    }
    bool result() const override { return result_; }

private:
    ProcessEnforcer& enforcer_;
    const std::int64_t processId_;
    const std::string appName_;
    const std::string userSid_;
    const std::string reason_;
    const std::vector<std::int64_t> lineage_;
    const bool atOnce_;
    bool result_ = false;
};

}  // namespace

std::unique_ptr<ProcessEnforcer::Ending> ProcessEnforcer::ending(std::int64_t processId, std::string appName,
                                                                 std::string userSid, std::string reason,
                                                                 std::vector<std::int64_t> lineage, bool atOnce) {
    return std::make_unique<WholeEnding>(*this, processId, std::move(appName), std::move(userSid), std::move(reason),
                                         std::move(lineage), atOnce);
}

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
