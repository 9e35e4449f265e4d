#pragma once
// Test support: a cloud-sync diagnostics channel that keeps the event outbox's reports in order.

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "quiet_remote_sync_sink.hpp"

namespace norvale::daemon::testing {

class RecordingRemoteSyncSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    using Report = std::variant<VantorEventRecordedRecord, VantorEventOutboxDroppedRecord>;


    void writeVantorEventRecorded(const VantorEventRecordedRecord& record) override {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(record);
    }
    void writeVantorEventOutboxDropped(const VantorEventOutboxDroppedRecord& record) override {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(record);
    }

    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<VantorEventOutboxDroppedRecord> drops() const {
        std::vector<VantorEventOutboxDroppedRecord> out;
        for (const auto& report : reports()) {
            if (const auto* drop = std::get_if<VantorEventOutboxDroppedRecord>(&report)) out.push_back(*drop);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

}  // namespace norvale::daemon::testing
