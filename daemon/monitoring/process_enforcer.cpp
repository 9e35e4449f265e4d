#include "monitoring/process_enforcer.hpp"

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
                                                                 std::vector<std::int64_t> lineage, Grace grace) {
    return std::make_unique<WholeEnding>(*this, processId, std::move(appName), std::move(userSid), std::move(reason),
                                         std::move(lineage), grace == Grace::none);
}

}  // namespace norvale::daemon
