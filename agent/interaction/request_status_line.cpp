#include "interaction/request_status_line.hpp"

#include <chrono>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::agent {
namespace {

const platform::LocalTimeOffset& processTimeZone() {
    static const platform::SystemLocalTimeOffset offset;
    return offset;
}

std::chrono::sys_days localDay(platform::WallTime instant, const platform::LocalTimeOffset& localTime) {
    return std::chrono::floor<std::chrono::days>(instant + std::chrono::seconds(localTime.secondsFromUtcAt(instant)));
}

}  // namespace

bool TimeRequestActivity::decisionClearsStatus(const std::optional<std::string>& statusRequestId,
                                               const std::optional<std::string>& decidedRequestId) {
    if (!statusRequestId || !decidedRequestId) return false;
    if (statusRequestId->find_first_not_of(" \t") == std::string::npos) return false;
    return contracts::UnicodeText::equalsIgnoringCase(*statusRequestId, *decidedRequestId);
}

RequestStatusLine::RequestStatusLine(EmTransactionLog& log, const platform::LocalTimeOffset* localTime)
    : log_(log), localTime_(localTime != nullptr ? *localTime : processTimeZone()) {}

void RequestStatusLine::showAsking(platform::WallTime now) {
    current_ = RequestStatus{std::string(askingText), std::nullopt, std::nullopt, now};
}

void RequestStatusLine::showFeedback(const MoreTimeFeedback& feedback, platform::WallTime now) {
    current_ = RequestStatus{feedback.text, feedback.sent, feedback.requestId, now};
}

void RequestStatusLine::receive(const std::string& kind, const std::optional<std::string>& requestId) {
    if (kind != "time_request_approved" && kind != "time_request_denied") return;
    if (!current_) return;
    if (TimeRequestActivity::decisionClearsStatus(current_->requestId, requestId)) clear("decided");
}

void RequestStatusLine::checkDay(platform::WallTime now) {
    if (!current_) return;
    if (localDay(current_->shownAt, localTime_) != localDay(now, localTime_)) clear("day_rollover");
}

void RequestStatusLine::clear(std::string_view reason) {
    const EmValue requestId = current_ && current_->requestId ? EmValue(*current_->requestId) : EmValue::null();
    log_.write("request_status_cleared", EmTransactionLog::Kind::ui,
               {{"reason", std::string(reason)}, {"request_id", requestId}});
    current_.reset();
}

}  // namespace norvale::agent
