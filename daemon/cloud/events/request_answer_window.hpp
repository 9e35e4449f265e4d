#pragma once
// The stretch of time after a child's request for more time during which the sync worker asks the
// service for the parent's answer every `pollInterval` seconds. The window remembers which
// requests still wait; it closes when the last of them is answered or `length` seconds after the
// latest request, whichever comes first. Expiry is noticed lazily, by the next open() or isOpen()
// at or after the closing time; no timer runs.
//
// One instance is shared by the time-request relay (open), the decision relay (markAnswered) and
// the sync worker (isOpen). Safe from any thread; the state changes before the diagnostic record is
// written, and no lock is held while it is.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/sync/answer_window_reading.hpp"
#include "cloud/events/request_answer_windowing.hpp"
#include "diagnostics/nullable.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

class MonitorDiagnostics;

// "answer_window_opened"
struct AnswerWindowOpenedRecord {
    NullableText requestId{};       // as given to open()
    contracts::Timestamp expiresAt{};
    std::int64_t waiting = 0;       // waiting ids after the open
    bool restarted = false;         // the window was already open

    bool operator==(const AnswerWindowOpenedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = AnswerWindowOpenedRecord;
        return record<R>(defaulted("requestId", &R::requestId), required("expiresAt", &R::expiresAt),
                         required("waiting", &R::waiting), required("restarted", &R::restarted));
    }
};

// "answer_window_closed"
struct AnswerWindowClosedRecord {
    std::string reason{};                 // "expired" or "answered"
    std::vector<std::string> requestIds{};

    bool operator==(const AnswerWindowClosedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = AnswerWindowClosedRecord;
        return record<R>(required("reason", &R::reason), required("requestIds", &R::requestIds));
    }
};

class RequestAnswerWindow final : public RequestAnswerWindowing, public AnswerWindowReading {
public:
    static constexpr double defaultPollInterval = 15;
    static constexpr double defaultLength = 1800;

    // A closed window. `diagnostics` may be null (nothing is recorded) and must outlive the window.
    RequestAnswerWindow(MonitorDiagnostics* diagnostics, double pollInterval = defaultPollInterval,
                        double length = defaultLength);

    // Closes an expired window first (recording "expired"), then opens or extends the window to
    // `length` after `now`, waiting also for `requestId` (lower-cased) unless it is none or blank.
    void open(const std::optional<std::string>& requestId, contracts::Timestamp now) override;
    // Forgets the given ids (any letter case); closes the window as "answered" when this call took
    // the last waiting one. A closed window, or ids that are not waiting, change nothing.
    void markAnswered(const std::vector<std::string>& requestIds) override;
    // Whether the window is open at `now`; closes it as "expired" at or after its closing time.
    bool isOpen(contracts::Timestamp now) override;

    double pollInterval() const override { return pollInterval_; }
    double length() const { return length_; }

private:
    // With mutex_ held: the record of closing an expired window, when it is open and `now` has
    // reached its closing time; the window is then closed.
    std::optional<AnswerWindowClosedRecord> expireIfDue(contracts::Timestamp now);
    void write(const AnswerWindowClosedRecord& record) const;

    MonitorDiagnostics* const diagnostics_;
    const double pollInterval_;
    const double length_;

    std::mutex mutex_;
    std::set<std::string> waiting_;                  // lower-cased ids; guarded by mutex_
    std::optional<contracts::Timestamp> expiresAt_;  // none: closed; guarded by mutex_
};

}  // namespace norvale::daemon
