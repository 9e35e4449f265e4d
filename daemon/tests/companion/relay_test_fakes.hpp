#pragma once
// Test support for the companion relays: the cloud side and the answer window as fakes that record
// their calls, and a gate that holds chosen calls until the test opens it.

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/events/remote_guidance.hpp"
#include "cloud/events/remote_time_request_submitting.hpp"
#include "cloud/events/request_answer_windowing.hpp"

namespace norvale::daemon::testing {

// Holds the calls that pass through it while it is closed; counts how many wait.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
        changed_.notify_all();
    }
    // Waits until `count` calls are held; false when that does not happen within 20 s.
    bool awaitWaiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ == count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

class FakeAcknowledger final : public RemoteGuidanceAcknowledging {
public:
    struct Call {
        std::string messageId;
        std::string action;
        std::optional<std::string> selectedResponse;
    };

    RemoteGuidanceAckResult acknowledgeGuidance(std::string_view messageId, std::string_view action,
                                                const std::optional<std::string>& selectedResponse) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::string(messageId), std::string(action), selectedResponse});
        }
        gate.pass();
        std::lock_guard lock(mutex_);
        return result_;
    }

    void answer(RemoteGuidanceAckResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Gate gate;

private:
    mutable std::mutex mutex_;
    RemoteGuidanceAckResult result_{.status = "acknowledged", .statusCode = 200, .reason = std::nullopt};
    std::vector<Call> calls_;
};

class FakeSubmitter final : public RemoteTimeRequestSubmitting {
public:
    struct Submission {
        std::string subjectPlatformId;
        std::string targetKind;
        std::string trackingKey;
        std::int64_t requestedMinutes = 0;
    };

    std::expected<void, RemoteUsageUploadError> uploadUsageAndStatus() override {
        {
            std::lock_guard lock(mutex_);
            ++uploads_;
        }
        uploadGate.pass();
        std::lock_guard lock(mutex_);
        if (uploadFails_) return std::unexpected(RemoteUsageUploadError{"upload_failed", "the service is away"});
        return {};
    }

    RemoteTimeRequestResult submitTimeRequest(std::string_view subjectPlatformId, std::string_view targetKind,
                                              std::string_view trackingKey, std::int64_t requestedMinutes) override {
        std::function<void()> during;
        bool hold = false;
        {
            std::lock_guard lock(mutex_);
            submissions_.push_back({std::string(subjectPlatformId), std::string(targetKind), std::string(trackingKey),
                                    requestedMinutes});
            during = during_;
            hold = heldSubject_ && *heldSubject_ == subjectPlatformId && !heldOnce_;
            if (hold) heldOnce_ = true;
        }
        if (during) during();
        if (hold) submissionGate.pass();
        std::lock_guard lock(mutex_);
        return result_;
    }

    // Every submission answers `result`.
    void answer(RemoteTimeRequestResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    void failUploads() {
        std::lock_guard lock(mutex_);
        uploadFails_ = true;
    }
    // The first submission of `subject` waits at `submissionGate` (which the test closes).
    void holdFirstSubmissionOf(std::string subject) {
        std::lock_guard lock(mutex_);
        heldSubject_ = std::move(subject);
    }
    // Runs inside every submission, before it answers.
    void duringSubmission(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        during_ = std::move(action);
    }

    int uploads() const {
        std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::vector<Submission> submissions() const {
        std::lock_guard lock(mutex_);
        return submissions_;
    }

    Gate uploadGate;
    Gate submissionGate;

private:
    mutable std::mutex mutex_;
    RemoteTimeRequestResult result_{.outcome = "created", .statusCode = 201, .requestId = "req-1", .childId = "child-1",
                                    .reason = std::nullopt};
    bool uploadFails_ = false;
    std::optional<std::string> heldSubject_;
    bool heldOnce_ = false;
    std::function<void()> during_;
    int uploads_ = 0;
    std::vector<Submission> submissions_;
};

class FakeAnswerWindow final : public RequestAnswerWindowing {
public:
    struct Opening {
        std::optional<std::string> requestId;
        contracts::Timestamp now;
    };

    void open(const std::optional<std::string>& requestId, contracts::Timestamp now) override {
        std::lock_guard lock(mutex_);
        openings_.push_back({requestId, now});
    }
    void markAnswered(const std::vector<std::string>& requestIds) override {
        std::lock_guard lock(mutex_);
        answered_.push_back(requestIds);
    }

    std::vector<Opening> openings() const {
        std::lock_guard lock(mutex_);
        return openings_;
    }
    std::vector<std::vector<std::string>> answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Opening> openings_;
    std::vector<std::vector<std::string>> answered_;
};

}  // namespace norvale::daemon::testing
