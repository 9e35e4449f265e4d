// Event intake: the fixed order in which an event document is taken in, from the time-based
// releases that every event runs first, through the staleness rule per source, to the handler and
// the delivery of the notifications that wait for the child.
#include <optional>
#include <utility>

#include "core/engine/event_dispatch.hpp"
#include "core/engine/policy_core.hpp"
#include "core/engine/processing_results.hpp"
#include "core/engine/replenishment.hpp"
#include "model/request_checks.hpp"

namespace norvale::policy {

std::expected<ProcessingResult, Error> PolicyCore::submit_event(EventEnvelope envelope) {
    // Blocks and warnings whose time was replenished are released before anything else is
    // checked, and stay released whatever becomes of the event. An unreadable time releases
    // nothing; the check below reports it unless the event is stale.
    bool released = false;
    if (const auto at = parse_utc(envelope.occurred_at_utc)) {
        released = release_replenished_blocked_state(*this, *at, envelope.local_offset_minutes);
        released = release_replenished_warning_state(*this, *at, envelope.local_offset_minutes) || released;
    }
    if (auto refusal = check_event_type(envelope)) return std::unexpected(std::move(refusal->error));

    ProcessingResult result;
    // The source's number is taken here, so an event refused by a later check still advances it.
    if (!source_sequence_numbers_.admit(envelope.source, envelope.sequence_number)) {
        result = processing_result(policy_.policy_revision, envelope.event_id, false, Disposition::rejected, false,
                                   false, "ignored_stale_event", {});
    } else {
        auto checked = check_event_content(envelope, config_.device_id, config_.platform);
        if (!checked) return std::unexpected(std::move(checked.error().error));
        auto handled = dispatch_event(*this, envelope.event_id, envelope.local_offset_minutes, std::move(*checked));
        if (!handled) return std::unexpected(std::move(handled.error()));
        result = std::move(*handled);
    }
    if (released) {
        result.state_changed = true;
        result.snapshot_dirty = true;
    }
    return finalize_processing_result(*this, std::move(result));
}

}  // namespace norvale::policy
