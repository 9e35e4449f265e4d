#pragma once
// The fake service's usage ingest: POST "v1/devices/{id}/usage". It checks that the report has
// every member the service always expects (with its JSON type), keeps every report it receives per
// child, and answers 202, or 400 naming the members that are missing, or the status a test queued
// for the next reports (the report is kept all the same).

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class UsageEndpoints {
public:
    static constexpr std::string_view pattern = "v1/devices/{id}/usage";

    struct Report {
        std::string deviceId;  // the path's segment, as sent (percent-encoded)
        nlohmann::json body;   // null when the body is no JSON
        long status = 0;       // what the service answered
        std::vector<std::string> missing;  // the always-present members it lacked ("status.warnings", ...)
    };

    // Adds the route to `service`; the route keeps working (and recording) after this object goes.
    explicit UsageEndpoints(FakeCloudService& service);

    // The next report not yet answered gets `status` (with an empty JSON object) instead of 202;
    // queued statuses are used in order, one per report.
    void answerNextWith(long status);

    // Every report in the order received.
    std::vector<Report> reports() const;
    // The reports whose "child_platform_id" is `child`, in the order received.
    std::vector<Report> reportsFor(std::string_view child) const;
    // The children in the order of their first report.
    std::vector<std::string> children() const;

    // The always-present members `body` lacks or has with another JSON type.
    static std::vector<std::string> missingMembers(const nlohmann::json& body);

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<long> scripted;
        std::vector<Report> reports;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
