#include "norvale/contracts/lumisk_frame_bridge.hpp"

#include <cmath>
#include <string>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::contracts::LumiskFrameBridge {
namespace {

using coding::Json;

// The value under `key`, or nullptr when the key is missing.
const Json* valueAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Text that is not blank once trimmed, trimmed.
std::optional<std::string> nonBlankText(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string_view text = UnicodeText::trimmed(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> lowercasedNonBlankText(const Json* value) {
    auto text = nonBlankText(value);
    if (text) *text = UnicodeText::lowercased(*text);
    return text;
}

// A JSON number of integral value (7 and 7.0, not 7.5, "7" or true) that fits 64 bits.
std::optional<std::int64_t> integer(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 0x1p63) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<bool> boolean(const Json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// An internet date-time, with or without fractional seconds; none when it is not one.
std::optional<Timestamp> time(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return parseInternetDateTime(value->get_ref<const std::string&>());
}

std::string browserOf(const Json& object, std::string_view defaultBrowser) {
    return nonBlankText(valueAt(object, "browser")).value_or(std::string(defaultBrowser));
}

CompanionPipeRequest requestFor(std::string_view command) {
    CompanionPipeRequest request;
    request.command = std::string(command);
    return request;
}

CompanionPipeRequest liveness(const Json& frame, const std::string& type, std::string_view defaultBrowser) {
    CompanionLumiskLiveness beat;
    beat.kind = type;
    beat.browser = browserOf(frame, defaultBrowser);
    if (const Json* version = valueAt(frame, "extension_version"); version != nullptr && version->is_string()) {
        beat.extensionVersion = version->get<std::string>();
    }
    beat.occurredAtUtc = time(valueAt(frame, "occurred_at_utc"));
    auto request = requestFor(CompanionCommand::lumiskLiveness);
    request.lumiskLiveness = std::move(beat);
    return request;
}

std::optional<CompanionPipeRequest> webVisit(const Json& frame, std::string_view defaultBrowser) {
    auto host = lowercasedNonBlankText(valueAt(frame, "host"));
    if (!host) return std::nullopt;
    CompanionWebVisit visit;
    visit.host = std::move(*host);
    visit.registrableDomain = lowercasedNonBlankText(valueAt(frame, "registrable_domain")).value_or("");
    visit.tabId = integer(valueAt(frame, "tab_id"));
    visit.browser = browserOf(frame, defaultBrowser);
    visit.occurredAtUtc = time(valueAt(frame, "occurred_at_utc"));
    visit.blocked = boolean(valueAt(frame, "blocked"));
    auto request = requestFor(CompanionCommand::webVisit);
    request.webVisits = std::vector<CompanionWebVisit>{std::move(visit)};
    return request;
}

CompanionPipeRequest webActivity(const Json& frame, std::string_view defaultBrowser) {
    const std::string browser = browserOf(frame, defaultBrowser);
    const std::optional<Timestamp> occurredAtUtc = time(valueAt(frame, "occurred_at_utc"));
    std::vector<CompanionWebVisit> visits;
    const Json* pools = valueAt(frame, "pools");
    if (pools != nullptr && pools->is_array()) {
        for (const Json& pool : *pools) {
            if (visits.size() == maxPools) break;
            if (!pool.is_object()) continue;
            auto host = lowercasedNonBlankText(valueAt(pool, "host"));
            if (!host) continue;
            CompanionWebVisit visit;
            visit.host = std::move(*host);
            visit.registrableDomain = lowercasedNonBlankText(valueAt(pool, "registrable_domain")).value_or("");
            visit.browser = browser;
            visit.occurredAtUtc = occurredAtUtc;
            visits.push_back(std::move(visit));
        }
    }
    auto request = requestFor(CompanionCommand::webActivity);
    request.browser = browser;
    request.webVisits = std::move(visits);
    return request;
}

std::optional<CompanionPipeRequest> webVerdictResult(const Json& frame, std::string_view defaultBrowser) {
    auto decisionId = nonBlankText(valueAt(frame, "decision_id"));
    if (!decisionId) return std::nullopt;
    auto host = lowercasedNonBlankText(valueAt(frame, "host"));
    if (!host) return std::nullopt;
    auto action = nonBlankText(valueAt(frame, "action"));
    if (!action) return std::nullopt;
    auto outcome = nonBlankText(valueAt(frame, "outcome"));
    if (!outcome) return std::nullopt;

    CompanionWebVerdictResult result;
    result.decisionId = std::move(*decisionId);
    result.host = std::move(*host);
    result.action = std::move(*action);
    result.outcome = std::move(*outcome);
    result.surface = nonBlankText(valueAt(frame, "surface"));
    result.reason = nonBlankText(valueAt(frame, "reason"));
    result.browser = browserOf(frame, defaultBrowser);
    result.occurredAtUtc = time(valueAt(frame, "occurred_at_utc"));
    auto request = requestFor(CompanionCommand::webVerdictResult);
    request.webVerdictResult = std::move(result);
    return request;
}

}  // namespace

std::optional<CompanionPipeRequest> request(const Json& frame, std::string_view defaultBrowser) {
    if (!frame.is_object() || frame.empty()) return std::nullopt;
    const Json* type = valueAt(frame, "type");
    if (type == nullptr || !type->is_string()) return std::nullopt;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "hello" || kind == "heartbeat") return liveness(frame, kind, defaultBrowser);
    if (kind == "web_visit") return webVisit(frame, defaultBrowser);
    if (kind == "web_activity") return webActivity(frame, defaultBrowser);
    if (kind == "web_verdict_result") return webVerdictResult(frame, defaultBrowser);
    return std::nullopt;
}

std::vector<Json> verdictFrames(const std::optional<CompanionPipeResponse>& response) {
    std::vector<Json> frames;
    if (!response) return frames;
    frames.reserve(response->webVerdicts.size());
    for (const CompanionWebVerdict& verdict : response->webVerdicts) {
        Json frame = {{"type", "verdict"},
                      {"host", verdict.host},
                      {"tracking_key", verdict.trackingKey},
                      {"action", verdict.action},
                      {"message", verdict.message}};
        if (verdict.remainingSeconds) frame["remaining_seconds"] = *verdict.remainingSeconds;
        if (verdict.decisionId && !verdict.decisionId->empty()) frame["decision_id"] = *verdict.decisionId;
        frames.push_back(std::move(frame));
    }
    return frames;
}

Json reply(const std::optional<CompanionPipeResponse>& response) {
    return Json{{"messages", Json(verdictFrames(response))}};
}

}  // namespace norvale::contracts::LumiskFrameBridge
