#pragma once
// Where the trusted clock records its events: the daemon's diagnostic log in the service, a
// capturing sink in tests.

#include "diagnostics/monitor_diagnostics.hpp"
#include "lock_clock/clock_event_payloads.hpp"

namespace norvale::daemon {

class ClockDiagnosticsSink {
public:
    virtual ~ClockDiagnosticsSink() = default;
    // Each records one event; none fails towards the clock.
    virtual void writeSourceChanged(const ClockSourceChangedPayload& payload) = 0;
    virtual void writeReanchored(const ClockReanchoredPayload& payload) = 0;
    virtual void writeTamperCleared(const ClockTamperClearedPayload& payload) = 0;
    virtual void writeTamperDetected(const ClockTamperDetectedPayload& payload) = 0;
};

// Writes each event as one line of the diagnostic log, under the payload's event name.
class MonitorClockDiagnostics final : public ClockDiagnosticsSink {
public:
    // `diagnostics` must outlive this sink.
    explicit MonitorClockDiagnostics(MonitorDiagnostics& diagnostics) : diagnostics_(diagnostics) {}

    void writeSourceChanged(const ClockSourceChangedPayload& payload) override { write(payload); }
    void writeReanchored(const ClockReanchoredPayload& payload) override { write(payload); }
    void writeTamperCleared(const ClockTamperClearedPayload& payload) override { write(payload); }
    void writeTamperDetected(const ClockTamperDetectedPayload& payload) override { write(payload); }

private:
    template <class Payload>
    void write(const Payload& payload) {
        diagnostics_.write(Payload::event, payload);
    }

    MonitorDiagnostics& diagnostics_;
};

}  // namespace norvale::daemon
