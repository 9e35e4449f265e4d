#pragma once
// Parent guidance on its way to a child and the child's answer on its way back. The cloud client
// delivers each guidance message here; the relay keeps each child's waiting messages (at most 20,
// in memory), which every poll of the child's agent carries. When the child answers, the relay
// takes the message off the child's list, acknowledges the answer to the service, and puts the
// message back when the acknowledgement did not get through (unless the service does not know the
// message), so the child can answer again. Every answer is written to the diagnostic log.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/events/remote_guidance.hpp"
#include "companion/relay_diagnostic_records.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/platform/wake_notification.hpp"

namespace norvale::daemon {

class CompanionGuidanceRelay final : public RemoteGuidanceSink {
public:
    // Wakes the session agents; safe to call from any thread.
    using Doorbell = std::function<void()>;

    // The most messages kept per child; the oldest go first.
    static constexpr std::size_t maxMessagesPerSubject = 20;

    // The doorbell that posts the agents' wake notification through `wake`, logging a post that
    // fails (the agents then find the message at their next regular poll). `wake` must outlive it.
    static Doorbell wakePost(platform::WakeNotificationPosting& wake);

    // `diagnostics`, when given, must outlive the relay. Without an acknowledger no answer reaches
    // the service until one is attached.
    CompanionGuidanceRelay(MonitorDiagnostics* diagnostics, std::shared_ptr<RemoteGuidanceAcknowledging> acknowledger,
                           Doorbell ringDoorbell);

    // Sets or replaces the acknowledger; an acknowledgement under way finishes with the old one.
    void attach(std::shared_ptr<RemoteGuidanceAcknowledging> acknowledger);

    // Puts `message` at the end of its child's list in place of any with the same id (letter case
    // aside), drops the oldest beyond the cap, then rings the doorbell.
    void deliver(contracts::CompanionGuidanceMessage message) override;

    // The child's waiting messages in list order; none for an unknown child.
    std::vector<contracts::CompanionGuidanceMessage> active(std::string_view subjectPlatformId) const;

    // Takes the answer of the caller `subjectPlatformId` (its identity from the socket) to one of its
    // own messages, acknowledges it and says how that went, as the "guidance_response" reply's
    // control result. Blocks while the acknowledgement runs; the relay serves other calls meanwhile,
    // and the message is off the list until the acknowledgement has failed.
    contracts::CompanionControlResult respond(std::string_view subjectPlatformId,
                                              const contracts::CompanionGuidanceResponse& response);

private:
    // Puts a message whose acknowledgement failed back at its place by creation time.
    void reinsert(contracts::CompanionGuidanceMessage message);
    void write(const CompanionGuidanceResponseRecord& record) const;

    MonitorDiagnostics* const diagnostics_;
    const Doorbell ringDoorbell_;

    mutable std::mutex mutex_;
    std::shared_ptr<RemoteGuidanceAcknowledging> acknowledger_;                                // guarded by mutex_
    std::map<std::string, std::vector<contracts::CompanionGuidanceMessage>, std::less<>> messagesBySubject_;  // guarded by mutex_
};

}  // namespace norvale::daemon
