#include "interaction/more_time_requester.hpp"

#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/random_uuid.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;

constexpr std::string_view kClickedEvent = "request_more_time_clicked";
constexpr std::string_view kSuppressedEvent = "request_more_time_suppressed";
constexpr std::string_view kResultEvent = "request_more_time_result";

constexpr std::string_view kCouldNotReach = "Couldn't reach Norvale. Try again.";
constexpr std::string_view kNoAnswer =
    "Norvale didn't hear back, so we can't tell if your ask was sent. Try again in a moment, or ask a "
    "grown-up in person.";

std::string requestedText() {
    return "Requested " + std::to_string(MoreTimeRequester::requestedMinutes) +
           " more minutes. Waiting for a parent to approve.";
}

EmValue textOrNull(const std::optional<std::string>& text) { return text ? EmValue(*text) : EmValue::null(); }

}  // namespace

MoreTimeRequester::MoreTimeRequester(EmTransactionLog& log, MakeId makeClientRequestId, Send send)
    : log_(log), makeClientRequestId_(std::move(makeClientRequestId)), send_(std::move(send)) {
    if (!makeClientRequestId_) makeClientRequestId_ = [] { return platform::newRandomUuid(); };
}

MoreTimeRequester::Send MoreTimeRequester::socketSend(CompanionSocketClient client, QObject* receiver) {
    return [client = std::move(client), receiver](CompanionPipeRequest request,
                                                  CompanionSocketClient::Completion done) {
        client.sendScreenTimeRequest(request.trackingKey, request.requestedMinutes.value_or(requestedMinutes),
                                     request.clientRequestId.value_or(std::string()), receiver, std::move(done));
    };
}

void MoreTimeRequester::ask(const std::string& source, const std::string& trackingKey, Done done) {
    if (inFlightClientRequestId_) {
        log_.write(kSuppressedEvent, EmTransactionLog::Kind::userAction,
                   {{"source", source},
                    {"tracking_key", trackingKey},
                    {"reason", "in_flight"},
                    {"client_request_id", *inFlightClientRequestId_}});
        if (done) done(std::nullopt);
        return;
    }

    const std::string clientRequestId = makeClientRequestId_();
    inFlightClientRequestId_ = clientRequestId;
    log_.write(kClickedEvent, EmTransactionLog::Kind::userAction,
               {{"source", source},
                {"tracking_key", trackingKey},
                {"requested_minutes", requestedMinutes},
                {"client_request_id", clientRequestId}});

    CompanionPipeRequest request;
    request.command = "request_screen_time";
    request.trackingKey = trackingKey;
    request.requestedMinutes = requestedMinutes;
    request.clientRequestId = clientRequestId;

    std::weak_ptr<char> alive = alive_;
    send_(std::move(request), [this, alive, source, trackingKey, clientRequestId,
                               done = std::move(done)](CompanionClientResult result) {
        if (alive.expired()) return;
        finish(source, trackingKey, clientRequestId, std::move(result), done);
    });
}

void MoreTimeRequester::finish(const std::string& source, const std::string& trackingKey,
                               const std::string& clientRequestId, CompanionClientResult result,
                               const Done& done) {
    const contracts::CompanionControlResult* control = nullptr;
    std::string emOutcome;
    EmValue error = EmValue::null();
    if (result) {
        if (!result->error.empty()) {
            emOutcome = "mr_error";
            error = result->error;
        } else if (!result->controlResult) {
            emOutcome = "no_result";
        } else {
            emOutcome = "answered";
            control = &*result->controlResult;
        }
    } else if (isReceiveTimeout(result.error())) {
        emOutcome = "receive_timed_out";
    } else {
        emOutcome = "socket_failed";
        error = errorDescription(result.error());
    }

    MoreTimeFeedback feedback;
    const std::string_view message = control ? contracts::UnicodeText::trimmed(control->message) : std::string_view();
    if (!message.empty()) {
        feedback.text = std::string(message);
    } else if (control && control->succeeded) {
        feedback.text = requestedText();
    } else if (emOutcome == "receive_timed_out") {
        feedback.text = std::string(kNoAnswer);
    } else {
        feedback.text = std::string(kCouldNotReach);
    }
    feedback.sent = control && control->succeeded;
    if (control) feedback.requestId = control->requestId;

    log_.write(kResultEvent, EmTransactionLog::Kind::em,
               {{"source", source},
                {"tracking_key", trackingKey},
                {"succeeded", control ? EmValue(control->succeeded) : EmValue::null()},
                {"message", control ? control->message : std::string()},
                {"delivered", result.has_value()},
                {"client_request_id", clientRequestId},
                {"outcome", control ? textOrNull(control->outcome) : EmValue::null()},
                {"request_id", control ? textOrNull(control->requestId) : EmValue::null()},
                {"em_outcome", emOutcome},
                {"error", std::move(error)},
                {"sent", feedback.sent},
                {"shown_text", feedback.text}});

    inFlightClientRequestId_.reset();
    std::optional<CompanionPipeResponse> response;
    if (result) response = std::move(*result);
    if (done) done(MoreTimeAnswer{std::move(feedback), std::move(response)});
}

}  // namespace norvale::agent
