#include "companion/companion_time_request_relay.hpp"

#include <exception>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

namespace Text = contracts::UnicodeText;

constexpr std::string_view kDeviceKey = "screen:device";
constexpr std::string_view kGlobalKey = "screen:global";
constexpr std::int64_t kFewestMinutes = 5;
constexpr std::int64_t kMostMinutes = 240;

// The target kind the service knows the normalised key by; none for a key it does not take.
std::optional<std::string> targetKindOf(std::string_view key) {
    if (key == kDeviceKey) return "device";
    if (key == kGlobalKey) return "global";
    return std::nullopt;
}

bool isCreated(std::string_view outcome) { return outcome == "created" || outcome == "created_without_id"; }

// Milliseconds, rounded to the nearest whole one with halves away from zero.
std::int64_t roundedMilliseconds(std::chrono::microseconds elapsed) {
    const std::int64_t micros = elapsed.count();
    return (micros + (micros < 0 ? -500 : 500)) / 1000;
}

// Ends a child's turn when the request is done, however it ends.
class InFlightRelease {
public:
    InFlightRelease(std::mutex& mutex, std::map<std::string, std::string, std::less<>>& inFlight, std::string subject)
        : mutex_(mutex), inFlight_(inFlight), subject_(std::move(subject)) {}
    ~InFlightRelease() {
        std::lock_guard lock(mutex_);
        inFlight_.erase(subject_);
    }
    InFlightRelease(const InFlightRelease&) = delete;
    InFlightRelease& operator=(const InFlightRelease&) = delete;

private:
    std::mutex& mutex_;
    std::map<std::string, std::string, std::less<>>& inFlight_;
    std::string subject_;
};

}  // namespace

CompanionTimeRequestRelay::CompanionTimeRequestRelay(MonitorDiagnostics* diagnostics,
                                                     std::shared_ptr<RemoteTimeRequestSubmitting> submitter,
                                                     double deadlineSeconds, double usageUploadDeadlineSeconds,
                                                     std::shared_ptr<RequestAnswerWindowing> answerWindow,
                                                     UsageUploaded usageUploaded, const platform::WallClock& clock,
                                                     platform::Sleeper& sleeper)
    : diagnostics_(diagnostics),
      answerWindow_(std::move(answerWindow)),
      clock_(clock),
      deadline_(deadlineSeconds),
      usageUploadDeadline_(usageUploadDeadlineSeconds),
      submitter_(std::move(submitter)),
      usageUploaded_(std::move(usageUploaded)),
      runner_(sleeper) {}

void CompanionTimeRequestRelay::attach(std::shared_ptr<RemoteTimeRequestSubmitting> submitter,
                                       UsageUploaded usageUploaded) {
    std::lock_guard lock(mutex_);
    submitter_ = std::move(submitter);
    usageUploaded_ = std::move(usageUploaded);
}

contracts::CompanionControlResult CompanionTimeRequestRelay::request(std::string_view subjectPlatformId,
                                                                     std::string_view trackingKey,
                                                                     std::optional<std::int64_t> requestedMinutes,
                                                                     std::optional<std::string_view> clientRequestId) {
    const platform::WallTime started = clock_.now();
    const std::string_view trimmedKey = Text::trimmed(trackingKey);
    const std::string key = trimmedKey.empty() ? std::string(kDeviceKey) : Text::lowercased(trimmedKey);
    const std::int64_t minutes = requestedMinutes.value_or(defaultRequestedMinutes);
    const std::string clientId(clientRequestId ? Text::trimmed(*clientRequestId) : std::string_view());
    const std::optional<std::string> targetKind = targetKindOf(key);

    ScreenTimeRequestRecord record{
        .userSid = std::string(subjectPlatformId),
        .trackingKey = key,
        .targetKind = {targetKind},
        .requestedMinutes = minutes,
        .clientRequestId = {clientId.empty() ? std::nullopt : std::optional(clientId)},
    };
    const auto refuse = [&](std::string_view outcome) {
        record.outcome = outcome;
        return finish(record, started);
    };

    if (subjectPlatformId.empty()) return refuse("unidentified_caller");
    if (!targetKind) return refuse("unsupported_target");
    if (minutes < kFewestMinutes || minutes > kMostMinutes || minutes % 5 != 0) {
        return refuse("invalid_requested_minutes");
    }

    std::shared_ptr<RemoteTimeRequestSubmitting> submitter;
    UsageUploaded usageUploaded;
    {
        // The check and the entry happen under one lock, so two requests of one child can never
        // both be submitted.
        std::unique_lock lock(mutex_);
        if (!submitter_) {
            lock.unlock();
            return refuse("relay_unavailable");
        }
        if (const auto found = inFlight_.find(subjectPlatformId); found != inFlight_.end()) {
            record.inFlightClientRequestId = {found->second};
            lock.unlock();
            return refuse("already_in_flight");
        }
        inFlight_.emplace(subjectPlatformId, clientId);
        submitter = submitter_;
        usageUploaded = usageUploaded_;
    }
    const InFlightRelease release(mutex_, inFlight_, std::string(subjectPlatformId));

    record.preAskUsageUpload = {uploadUsage(submitter, usageUploaded)};

    auto submitted = runner_.run<RemoteTimeRequestResult>(
        deadline_, [submitter, subject = std::string(subjectPlatformId), kind = *targetKind, key, minutes] {
            // Nothing may leave a thread of our own as an exception.
            try {
                return submitter->submitTimeRequest(subject, kind, key, minutes);
            } catch (const std::exception& error) {
                return RemoteTimeRequestResult{.outcome = "transport_failed", .reason = error.what()};
            }
        });
    record.relayed = true;

    if (!submitted) {
        record.outcome = "timed_out";
        record.reason = {"no answer within " + std::to_string(static_cast<std::int64_t>(deadline_.count())) +
                         "s; the API may have filed it"};
        return finish(record, started);
    }
    record.outcome = submitted->outcome;
    record.statusCode = {submitted->statusCode};
    record.requestId = {submitted->requestId};
    record.childId = {submitted->childId};
    record.reason = {submitted->reason};
    record.sent = isCreated(submitted->outcome);
    if (record.sent && answerWindow_) answerWindow_->open(submitted->requestId, clock_.now());
    return finish(record, started);
}

std::string CompanionTimeRequestRelay::uploadUsage(const std::shared_ptr<RemoteTimeRequestSubmitting>& submitter,
                                                   const UsageUploaded& usageUploaded) {
    const auto uploaded = runner_.run<std::string>(usageUploadDeadline_, [submitter]() -> std::string {
        try {
            return submitter->uploadUsageAndStatus() ? "completed" : "failed";
        } catch (const std::exception&) {
            return "failed";
        }
    });
    if (!uploaded) return "timed_out";
    if (*uploaded == "completed" && usageUploaded) usageUploaded(clock_.now());
    return *uploaded;
}

contracts::CompanionControlResult CompanionTimeRequestRelay::finish(ScreenTimeRequestRecord& record,
                                                                    platform::WallTime started) const {
    record.elapsedMs = roundedMilliseconds(clock_.now() - started);
    record.remoteEnabled = {record.relayed ? std::optional(record.outcome != "remote_disabled") : std::nullopt};
    if (diagnostics_ != nullptr) diagnostics_->write(ScreenTimeRequestRecord::event, record);

    return {.trackingKey = record.trackingKey,
            .displayName = record.trackingKey == kDeviceKey ? "Screen Time (This Device)" : "Screen Time",
            .action = std::string(action),
            .targetedProcessCount = 0,
            .affectedProcessCount = 0,
            .succeeded = record.sent,
            .message = childMessage(record.outcome, record.statusCode.value, record.reason.value.value_or(""),
                                    record.requestedMinutes),
            .outcome = record.outcome,
            .requestId = record.requestId.value};
}

std::string CompanionTimeRequestRelay::childMessage(std::string_view outcome, std::optional<std::int64_t> statusCode,
                                                    std::string_view reason, std::int64_t minutes) {
    const bool rejected = outcome == "rejected";
    if (isCreated(outcome)) {
        return "Requested " + std::to_string(minutes) + " more minute" + (minutes == 1 ? "" : "s") +
               ". Waiting for a parent to approve.";
    }
    if (outcome == "remote_disabled" || outcome == "missing_base_url" || outcome == "no_session") {
        return "This Mac isn't connected to your family's Norvale yet, so your ask wasn't sent. Ask a grown-up in "
               "person.";
    }
    if (outcome == "child_not_linked" || (rejected && statusCode == 404)) {
        return "Your account isn't linked to your family's Norvale yet, so your ask wasn't sent. Ask a grown-up in "
               "person.";
    }
    if (rejected && statusCode == 400 &&
        Text::lowercased(reason).find(Text::lowercased("too many requests")) != std::string::npos) {
        return "You already have asks waiting for an answer. Give your grown-up a little time to reply.";
    }
    if (outcome == "transport_failed" || outcome == "timed_out") {
        return "Norvale didn't hear back, so we can't tell if your ask was sent. Try again in a moment, or ask a "
               "grown-up in person.";
    }
    if (outcome == "already_in_flight") return "Still sending your last ask\u2026";
    return "Norvale couldn't send your ask right now. Try again in a moment, or ask a grown-up in person.";
}

}  // namespace norvale::daemon
