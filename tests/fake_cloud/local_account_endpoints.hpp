#pragma once
// The fake service's report endpoints for one machine:
// - POST "v1/devices/{id}/local-accounts" keeps each report and answers {"accepted": the number of
//   accounts, "new_sids": the sids it had not received before, "last_report_at": a fixed time};
// - POST "v1/devices/{id}/vantor/reports" keeps each protection report and answers 201 with {}.
// A test can put in the answer to each next request of either; the request is kept all the same.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class LocalAccountEndpoints {
public:
    static constexpr std::string_view accountsPattern = "v1/devices/{id}/local-accounts";
    static constexpr std::string_view reportsPattern = "v1/devices/{id}/vantor/reports";
    static constexpr std::string_view lastReportAt = "2026-06-02T07:00:00Z";

    struct Received {
        std::string deviceId;  // the path's segment, as sent (percent-encoded)
        nlohmann::json body;   // null when the body is no JSON
        long status = 0;       // the answer's status
    };

    // Adds both routes to `service`; they keep working (and keeping) after this object goes.
    explicit LocalAccountEndpoints(FakeCloudService& service);

    // The next account report not yet answered gets `behaviour` (none: the counting answer).
    void answerNextAccountReport(std::optional<Behaviour> behaviour);
    // The next protection report not yet answered gets `behaviour` (none: 201).
    void answerNextProtectionReport(std::optional<Behaviour> behaviour);

    std::vector<Received> accountReports() const;
    std::vector<Received> protectionReports() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<std::optional<Behaviour>> scriptedAccounts;
        std::deque<std::optional<Behaviour>> scriptedReports;
        std::set<std::string> knownSids;
        std::vector<Received> accountReports;
        std::vector<Received> protectionReports;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
