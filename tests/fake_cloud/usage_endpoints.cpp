#include "usage_endpoints.hpp"

#include <algorithm>
#include <functional>

namespace norvale::fake_cloud {
namespace {

using Json = nlohmann::json;
using TypeCheck = std::function<bool(const Json&)>;

bool isText(const Json& value) { return value.is_string(); }
bool isWhole(const Json& value) { return value.is_number_integer(); }
bool isList(const Json& value) { return value.is_array(); }
bool isObject(const Json& value) { return value.is_object(); }

// Notes in `missing` every member of `members` that `object` lacks, named under `prefix`.
void check(const Json& object, std::string_view prefix, std::initializer_list<std::pair<const char*, TypeCheck>> members,
           std::vector<std::string>& missing) {
    for (const auto& [name, isRight] : members) {
        const auto found = object.is_object() ? object.find(name) : object.end();
        if (!object.is_object() || found == object.end() || !isRight(*found)) {
            missing.push_back(std::string(prefix) + name);
        }
    }
}

// The report's "child_platform_id"; empty when it has none as text.
std::string childOf(const Json& body) {
    if (!body.is_object()) return {};
    const auto found = body.find("child_platform_id");
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> UsageEndpoints::missingMembers(const Json& body) {
    std::vector<std::string> missing;
    check(body, "",
          {{"schema_version", isWhole}, {"report_id", isText}, {"child_platform_id", isText}, {"usage_date", isText},
           {"generated_at", isText}, {"targets", isList}, {"status", isObject}},
          missing);
    if (!body.is_object() || !body.contains("status") || !body["status"].is_object()) return missing;
    const Json& status = body["status"];
    check(status, "status.",
          {{"active_targets", isList}, {"warnings", isList}, {"blocked_targets", isList},
           {"remaining_time_snapshot", isObject}},
          missing);
    if (status.contains("remaining_time_snapshot") && status["remaining_time_snapshot"].is_object()) {
        check(status["remaining_time_snapshot"], "status.remaining_time_snapshot.",
              {{"generated_at_utc", isText}, {"subject_platform_id", isText}, {"policy_revision", isWhole},
               {"targets", isList}},
              missing);
    }
    return missing;
}

UsageEndpoints::UsageEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Report report{.deviceId = deviceSegment(request.endpoint),
                      .body = jsonBodyOf(request.body),
                      .status = 202,
                      .missing = {}};
        report.missing = missingMembers(report.body);

        std::lock_guard lock(state->mutex);
        if (!report.missing.empty()) {
            report.status = 400;
        } else if (!state->scripted.empty()) {
            report.status = state->scripted.front();
            state->scripted.pop_front();
        }
        const Json answer = report.missing.empty() ? Json::object()
                                                   : Json{{"error", "invalid_usage_report"}, {"missing", report.missing}};
        const long status = report.status;
        state->reports.push_back(std::move(report));
        return Behaviour::json(status, answer.dump());
    });
}

void UsageEndpoints::answerNextWith(long status) {
    std::lock_guard lock(state_->mutex);
    state_->scripted.push_back(status);
}

std::vector<UsageEndpoints::Report> UsageEndpoints::reports() const {
    std::lock_guard lock(state_->mutex);
    return state_->reports;
}

std::vector<UsageEndpoints::Report> UsageEndpoints::reportsFor(std::string_view child) const {
    std::vector<Report> out;
    for (auto& report : reports()) {
        if (childOf(report.body) == child) {
            out.push_back(std::move(report));
        }
    }
    return out;
}

std::vector<std::string> UsageEndpoints::children() const {
    std::vector<std::string> out;
    for (const auto& report : reports()) {
        const std::string child = childOf(report.body);
        if (!child.empty() && std::ranges::find(out, child) == out.end()) out.push_back(child);
    }
    return out;
}

}  // namespace norvale::fake_cloud
