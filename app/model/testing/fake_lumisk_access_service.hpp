#pragma once
// The service's Full Disk Access record and a made-up clock for the Maximum Supervision wait,
// shared with the run's thread. Time moves on only as far as the test allows; a pause that would
// pass that point blocks until the test allows more or the run is stopped.

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>

#include "norvale/contracts/lumisk_access_wait.hpp"

namespace norvale::app::testing {

class FakeLumiskAccessService {
public:
    // `timeRunsFreely`: every pause passes at once until the test holds them.
    explicit FakeLumiskAccessService(bool timeRunsFreely = false)
        : allowed_(timeRunsFreely ? std::numeric_limits<double>::infinity() : 0) {}

    void reports(std::optional<bool> report) {
        const std::lock_guard lock(mutex_);
        report_ = report;
    }
    // Lets `seconds` more pass.
    void allow(double seconds) { setAllowed([&](double allowed) { return allowed + seconds; }); }
    // Holds every pause from now on, or lets time run freely again.
    void holdPauses(bool hold) {
        setAllowed([&](double) { return hold ? seconds_ : std::numeric_limits<double>::infinity(); });
    }

    contracts::LumiskAccessWait::Options options() {
        contracts::LumiskAccessWait::Options options;
        options.read = [this]() -> std::optional<contracts::LumiskAccessStatus> {
            const std::lock_guard lock(mutex_);
            if (!report_) return std::nullopt;
            return contracts::LumiskAccessStatus{*report_, nowLocked()};
        };
        options.now = [this] {
            const std::lock_guard lock(mutex_);
            return nowLocked();
        };
        options.sleep = [this](double pause, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [&] { return seconds_ + pause <= allowed_; })) return;
            seconds_ += pause;
        };
        return options;
    }

private:
    template <class Next>
    void setAllowed(Next next) {
        {
            const std::lock_guard lock(mutex_);
            allowed_ = next(allowed_);
        }
        changed_.notify_all();
    }

    contracts::Timestamp nowLocked() const {
        return contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}} +
               std::chrono::duration_cast<contracts::Timestamp::duration>(std::chrono::duration<double>(seconds_));
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<bool> report_;
    double seconds_ = 0;
    double allowed_;
};

}  // namespace norvale::app::testing
