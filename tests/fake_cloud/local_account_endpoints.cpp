#include "local_account_endpoints.hpp"

namespace norvale::fake_cloud {
namespace {

LocalAccountEndpoints::Received receivedFrom(const RecordedRequest& request) {
    LocalAccountEndpoints::Received received;
    received.deviceId = deviceSegment(request.endpoint);
    received.body = jsonBodyOf(request.body);
    return received;
}

}  // namespace

LocalAccountEndpoints::LocalAccountEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(accountsPattern), [state = state_](const RecordedRequest& request) {
        auto received = receivedFrom(request);
        std::lock_guard lock(state->mutex);
        Behaviour answer;
        if (auto scripted = takeScripted(state->scriptedAccounts)) {
            answer = std::move(*scripted);
        } else if (!received.body.is_object() || !received.body.contains("accounts") ||
                   !received.body["accounts"].is_array()) {
            answer = Behaviour::json(400, R"({"error":"invalid_report"})");
        } else {
            auto newSids = nlohmann::json::array();
            for (const auto& account : received.body["accounts"]) {
                const auto sid = account.value("sid", std::string());
                if (state->knownSids.insert(sid).second) newSids.push_back(sid);
            }
            answer = Behaviour::json(200, nlohmann::json{{"accepted", received.body["accounts"].size()},
                                                         {"new_sids", newSids},
                                                         {"last_report_at", lastReportAt}}
                                              .dump());
        }
        received.status = answer.status;
        state->accountReports.push_back(std::move(received));
        return answer;
    });
    service.route("POST", std::string(reportsPattern), [state = state_](const RecordedRequest& request) {
        auto received = receivedFrom(request);
        std::lock_guard lock(state->mutex);
        Behaviour answer = takeScripted(state->scriptedReports).value_or(Behaviour::json(201, "{}"));
        received.status = answer.status;
        state->protectionReports.push_back(std::move(received));
        return answer;
    });
}

void LocalAccountEndpoints::answerNextAccountReport(std::optional<Behaviour> behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scriptedAccounts.push_back(std::move(behaviour));
}

void LocalAccountEndpoints::answerNextProtectionReport(std::optional<Behaviour> behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scriptedReports.push_back(std::move(behaviour));
}

std::vector<LocalAccountEndpoints::Received> LocalAccountEndpoints::accountReports() const {
    std::lock_guard lock(state_->mutex);
    return state_->accountReports;
}

std::vector<LocalAccountEndpoints::Received> LocalAccountEndpoints::protectionReports() const {
    std::lock_guard lock(state_->mutex);
    return state_->protectionReports;
}

}  // namespace norvale::fake_cloud
