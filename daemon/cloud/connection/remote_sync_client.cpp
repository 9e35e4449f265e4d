#include "cloud/connection/remote_sync_client.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "cloud/connection/device_day_basis.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "policy_host/policy_core_host.hpp"

namespace norvale::daemon {

namespace {

// The number of bytes of the UTF-8 sequence that `lead` begins; 0 when it begins none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string RemoteSyncClient::answerText(std::string_view body) {
    std::size_t at = 0;
    while (at < body.size()) {
        const auto lead = static_cast<unsigned char>(body[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || at + length > body.size()) return {};
        char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(body[at + i]);
            if ((next & 0xC0) != 0x80) return {};
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
        at += length;
    }
    return std::string(body);
}

std::string RemoteSyncClient::answerTextPrefix(std::string_view body, std::size_t maxBytes) {
    if (body.size() <= maxBytes) return answerText(body);
    // Step back to the first byte of the character the limit falls in (at most three steps: no
    // character is longer than four bytes).
    std::size_t cut = maxBytes;
    while (cut > 0 && maxBytes - cut < 3 && isContinuation(static_cast<unsigned char>(body[cut]))) --cut;
    if (cut < maxBytes) {
        // The character left out must be a whole, valid one; otherwise the body is no UTF-8 here.
        const std::size_t length = sequenceLength(static_cast<unsigned char>(body[cut]));
        if (length == 0 || cut + length <= maxBytes || cut + length > body.size() ||
            answerText(body.substr(cut, length)).empty()) {
            return {};
        }
    }
    return answerText(body.substr(0, cut));
}

std::string RemoteSyncClient::dayBasisQuery() const {
    static const platform::SystemLocalTimeOffset systemZone;
    const platform::LocalTimeOffset& zone =
        dependencies_.localTimeOffset != nullptr ? *dependencies_.localTimeOffset : systemZone;
    return "&utc_offset_minutes=" + std::to_string(DeviceDayBasis::utcOffsetMinutes(now(), zone)) +
           "&day_reset_seconds=" + std::to_string(DeviceDayBasis::dayResetSeconds(dependencies_.dayResetTimeLocal));
}

contracts::Timestamp RemoteSyncClient::now() const {
    return std::chrono::floor<std::chrono::microseconds>(refreshBackoff_.environment().now());
}

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view phrase) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return !std::ranges::search(text, phrase, [&](char a, char b) { return lower(a) == lower(b); }).empty();
}

void setHeader(platform::HttpRequest& request, std::string_view name, std::string value) {
    std::erase_if(request.headers, [&](const platform::HttpHeader& h) { return platform::sameHeaderName(h.name, name); });
    request.headers.push_back({std::string(name), std::move(value)});
}

}  // namespace

RemoteSyncClient::RemoteSyncClient(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), refreshBackoff_(dependencies_.refreshBackoff) {}

RemoteSyncClient::~RemoteSyncClient() = default;

std::chrono::seconds RemoteSyncClient::requestTimeout() const {
    return std::max(minimumTimeout, std::chrono::seconds(dependencies_.options.requestTimeoutSeconds));
}

platform::HttpRequest RemoteSyncClient::makeRequest(std::string url, std::string method,
                                                    std::optional<std::string> body) const {
    platform::HttpRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    request.timeout = requestTimeout();
    request.maxBodyBytes = maxAnswerBytes;
    request.failOnLongerBody = true;
    if (body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(body);
    }
    return request;
}

std::string RemoteSyncClient::cadenceToken() const {
    std::lock_guard lock(mutex_);
    return cadence_.token;
}

std::expected<RemoteSyncClient::Answer, RemoteExchangeError> RemoteSyncClient::performHTTPRequest(
    platform::HttpRequest request, std::stop_token stop) {
    if (!ServiceAddress::isPermitted(request.url)) return std::unexpected(RemoteSyncError::insecureBaseUrl());
    contracts::NorvaleApiVersion::pin(request);
    setHeader(request, "User-Agent", dependencies_.userAgent);

    auto answer = dependencies_.http->send(request, stop);
    if (!answer) {
        if (answer.error().code == "not_http") return std::unexpected(RemoteSyncError::decodeFailed("non-http response"));
        return std::unexpected(std::move(answer.error()));
    }
    if (dependencies_.serverTimeObserver != nullptr) dependencies_.serverTimeObserver->observe(*answer);
    if (dependencies_.apiVersionGate != nullptr) {
        const auto mismatch = dependencies_.apiVersionGate->check({.method = request.method, .url = request.url}, *answer);
        if (mismatch && dependencies_.diagnostics != nullptr) dependencies_.diagnostics->writeApiVersionMismatch(*mismatch);
    }
    return std::move(*answer);
}

std::expected<RemoteSyncClient::Answer, RemoteExchangeError> RemoteSyncClient::sendWithSession(
    const std::string& url, const Session& session, std::string_view method, const std::optional<std::string>& body,
    std::stop_token stop) {
    platform::HttpRequest request = makeRequest(url, std::string(method), body);
    request.headers.push_back({"Authorization", "Bearer " + session.accessToken});
    request.headers.push_back({std::string(CadenceTier::requestHeader), cadenceToken()});
    auto answer = performHTTPRequest(std::move(request), stop);
    if (answer) {
        applyCadence(*answer);
        wipeIfDeviceDeleted(answer->status, answer->body, session.deviceId);
    }
    return answer;
}

void RemoteSyncClient::applyCadence(const Answer& answer) {
    if (answer.status < 200 || answer.status > 299) return;
    const auto header = answer.header(CadenceTier::responseHeader);
    if (!header) return;
    auto parsed = CadenceTier::parse(*header);
    if (!parsed) return;
    std::string previous;
    {
        std::lock_guard lock(mutex_);
        // New overrides take effect only under a new token.
        if (parsed->token == cadence_.token) return;
        previous = std::exchange(cadence_, *parsed).token;
    }
    if (dependencies_.diagnostics == nullptr) return;
    const CadenceIntervals intervals = parsed->applied(CadenceIntervals::fromOptions(dependencies_.options));
    // Intervals come from settings of at most 64-bit seconds or from overrides of at most a day, so
    // they convert back to whole seconds; the clamp only guards the conversion.
    const auto whole = [](double seconds) {
        return static_cast<std::int64_t>(std::clamp(seconds, 0.0, 9.2e18));
    };
    dependencies_.diagnostics->writeRemoteCadenceApplied(RemoteCadenceAppliedRecord{
        .previousTier = std::move(previous),
        .tier = parsed->token,
        .checkSeconds = whole(intervals.check),
        .idleSeconds = whole(intervals.idle),
        .usageSeconds = whole(intervals.usage),
        .observeSeconds = whole(intervals.observe),
        .accountsSeconds = whole(intervals.accounts)});
}

std::expected<RemoteSyncClient::Answer, RemoteExchangeError> RemoteSyncClient::sendAuthenticated(
    const std::string& baseURL, Session& session, std::string_view method, std::string_view path,
    std::optional<std::string> body, std::stop_token stop) {
    if (baseURL.empty() || !baseURL.ends_with('/')) return std::unexpected(RemoteSyncError::missingBaseUrl());
    if (path.starts_with('/')) path.remove_prefix(1);
    const std::string url = baseURL + std::string(path);

    auto answer = sendWithSession(url, session, method, body, stop);
    if (!answer || answer->status != 401 || session.refreshToken.empty()) return answer;

    const std::optional<Session> refreshed = dependencies_.sessionRefresher != nullptr
                                                 ? dependencies_.sessionRefresher->refreshSession(baseURL, session, stop)
                                                 : refreshSession(baseURL, session, stop);
    if (!refreshed) {
        return std::unexpected(RemoteSyncError::httpStatus(401, "access token rejected and refresh failed"));
    }
    session = std::move(*refreshed);
    return sendWithSession(url, session, method, body, stop);
}

void RemoteSyncClient::wipeIfDeviceDeleted(long status, std::string_view body, const std::string& deviceId) {
    if (status != 404 || !dependencies_.options.selfDeprovisionOnServerDeletion || dependencies_.localStateWiper == nullptr) {
        return;
    }
    if (!containsIgnoringCase(answerText(body), "device was not found")) return;
    if (beginLocalWipe(LocalWipeTrigger::serverDeleted, deviceId, std::nullopt)) dependencies_.localStateWiper->restart();
}

bool RemoteSyncClient::beginLocalWipe(std::string_view trigger, const std::string& deviceId,
                                      std::optional<std::string> commandId) {
    if (dependencies_.localStateWiper == nullptr) return false;
    const auto begun = dependencies_.localStateWiper->beginWipe(trigger, deviceId, commandId);
    if (dependencies_.diagnostics != nullptr) {
        dependencies_.diagnostics->writeLocalWipe(begun ? "requested" : "failed", std::string(trigger), deviceId, commandId,
                                                  begun ? std::nullopt : std::optional<std::string>(begun.error().message));
    }
    return begun.has_value();
}

bool RemoteSyncClient::isUnsupportedApiVersion(std::string_view body) {
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return false;
    const auto error = document.find("error");
    return error != document.end() && error->is_string() && error->get_ref<const std::string&>() == "unsupported_api_version";
}

std::int64_t RemoteSyncClient::policyRevisionOf(std::string_view snapshot) {
    const auto document = nlohmann::json::parse(snapshot, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return 0;
    const auto revision = document.find("policy_revision");
    if (revision == document.end() || !revision->is_number_integer()) return 0;
    if (revision->is_number_unsigned() && revision->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return 0;
    return revision->get<std::int64_t>();
}

std::int64_t RemoteSyncClient::currentPolicyRevision() {
    if (dependencies_.policyCoreHost == nullptr) return 0;
    const auto snapshot = dependencies_.policyCoreHost->exportSnapshot();
    return snapshot ? policyRevisionOf(*snapshot) : 0;
}

}  // namespace norvale::daemon
