#include "model/process_event_payloads.hpp"

#include <algorithm>
#include <utility>

#include "doc/document.hpp"
#include "doc/plain_record_reader.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

// A text looked up beside the record: trimmed, and none when nothing remains.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view kept = trim(*text);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

// Steps shared by a started process and a batch observation: the typed record, the extra keys found
// beside it (none for the array form) and the engine's defaults make one descriptor.
template <class Payload>
void build_descriptor(ProcessDescriptor& d, Payload&& typed, const ProcessExtraKeys& extra,
                      std::string_view device_id, std::string_view platform) {
    d.device_id = typed.device_id ? std::move(*typed.device_id) : std::string(device_id);
    d.platform = typed.platform ? std::move(*typed.platform) : std::string(platform);
    d.subject_id = std::move(typed.subject_id);
    d.subject_platform_id = typed.subject_platform_id ? std::string(trim(*typed.subject_platform_id)) : std::string();
    d.session_id = std::move(typed.session_id);
    d.raw_process_name = std::move(typed.raw_process_name);
    d.normalized_path = std::move(typed.normalized_path);
    d.display_name = trimmed_or_none(extra.display_name);
    d.path_class = trimmed_or_none(extra.path_class);
    d.bundle_id = trimmed_or_none(extra.bundle_id);
    d.package_name = trimmed_or_none(extra.package_name);
    d.desktop_id = trimmed_or_none(extra.desktop_id);
    d.signer_id = trimmed_or_none(extra.signer_id);
    d.team_id = trimmed_or_none(extra.team_id);
    d.origin_class = trimmed_or_none(extra.origin_class);
    d.host_executable_path = trimmed_or_none(extra.host_executable_path);
    d.web_domain = trimmed_or_none(extra.web_domain);
    d.web_url = trimmed_or_none(extra.web_url);
    d.web_category = trimmed_or_none(extra.web_category);
    d.process_id = typed.process_id;
    d.path_present = typed.path_present;
    d.is_trusted_location = typed.is_trusted_location;
    d.is_os_component = extra.is_os_component;
}

// The reported start time; a text that does not parse is dropped without complaint, as a reporter
// that cannot tell the start time should not lose the whole event.
std::optional<Instant> start_instant(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto parsed = parse_utc(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The text of an observation holds at least its four required members ("process_id",
// "raw_process_name", "path_present", "is_trusted_location") with their shortest values.
constexpr std::size_t kSmallestObservationBytes = 80;

// How many items the list whose first item (or closing bracket) begins `rest` holds, for reserving
// room: its commas outside texts and nested values, plus one. Exact for plain text; whatever else
// the text holds, the reader finds out.
std::size_t count_items(std::string_view rest) {
    std::size_t commas = 0;
    int depth = 0;
    bool any = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        switch (rest[i]) {
            case '"': {
                // Texts (paths, names) are most of a list's bytes: each is passed over at once.
                const std::size_t closing = rest.find('"', i + 1);
                if (closing == std::string_view::npos) return 0;
                i = closing;
                any = true;
                break;
            }
            case '[':
            case '{': ++depth; any = true; break;
            case ']':
            case '}':
                if (depth == 0) return any ? commas + 1 : 0;
                --depth;
                break;
            case ',': commas += depth == 0 ? 1 : 0; break;
            case ' ':
            case '\t':
            case '\n':
            case '\r': break;
            default: any = true;
        }
    }
    return 0;
}

}  // namespace

std::expected<StartedProcessEvent, doc::DocError> parse_started_process_event(doc::Json payload,
                                                                             std::string_view device_id,
                                                                             std::string_view platform) {
    auto typed = doc::read_tree_taking<ProcessStartedPayload>(payload);
    if (!typed) return std::unexpected(std::move(typed.error()));
    // The typed read took only its own fields' values; the extra keys are still in the payload.
    const auto extra = doc::read_beside<ProcessExtraKeys>(payload);
    StartedProcessEvent event;
    event.started_at = start_instant(typed->process_started_at_utc);
    build_descriptor(event.descriptor, std::move(*typed), extra, device_id, platform);
    event.keep_other_web_sessions = extra.keep_other_web_sessions;
    return event;
}

std::expected<SnapshotBatchEvent, doc::DocError> parse_snapshot_batch_event(doc::Json payload,
                                                                           std::string_view device_id,
                                                                           std::string_view platform) {
    auto typed = doc::read_tree_taking<ProcessSnapshotBatchPayload>(payload);
    if (!typed) return std::unexpected(std::move(typed.error()));

    // Extra keys come only from the elements of an object payload's "observations"; a payload in
    // array form has none, whatever form its elements take. The typed read took only its own
    // fields' values, so the extra keys are still there.
    const doc::Json* raw_observations = nullptr;
    if (payload.is_object()) {
        auto found = payload.find("observations");
        if (found != payload.end() && found->is_array()) raw_observations = &*found;
    }

    SnapshotBatchEvent batch;
    batch.scope = std::move(typed->scope);
    batch.subject_platform_id = std::move(typed->subject_platform_id);
    batch.events.resize(typed->observations.size());
    for (std::size_t i = 0; i < typed->observations.size(); ++i) {
        ProcessExtraKeys extra;
        if (raw_observations != nullptr) extra = doc::read_beside<ProcessExtraKeys>((*raw_observations)[i]);
        auto& observation = typed->observations[i];
        SnapshotProcessEvent& event = batch.events[i];
        event.started_at = start_instant(observation.process_started_at_utc);
        build_descriptor(event.descriptor, std::move(observation), extra, device_id, platform);
    }
    return batch;
}

std::optional<SnapshotBatchEvent> read_plain_snapshot_batch_event(std::string_view text, std::string_view device_id,
                                                                  std::string_view platform) {
    doc::PlainCursor in(text);
    SnapshotBatchEvent batch;
    std::optional<std::string> scope;
    bool subject_seen = false;
    bool observations_seen = false;
    if (!in.take('{')) return std::nullopt;
    if (!in.take('}')) {
        do {
            std::string_view key;
            if (!in.string(key) || !in.take(':')) return std::nullopt;
            bool ok = true;
            if (key == "scope") {
                if (scope) return std::nullopt;
                ok = doc::PlainCodec<std::string>::read(in, scope.emplace());
            } else if (key == "subject_platform_id") {
                if (std::exchange(subject_seen, true)) return std::nullopt;
                ok = doc::PlainCodec<std::optional<std::string>>::read(in, batch.subject_platform_id);
            } else if (key == "observations") {
                if (std::exchange(observations_seen, true)) return std::nullopt;
                // The payload is level 1, its list 2 and each observation 3, as when read from a tree.
                if (!in.enter() || !in.take('[') || !in.enter()) return std::nullopt;
                // Counted first, so that the observations are built in place: a list of large records
                // grown step by step would take fresh memory from the system on every batch.
                // No more than the text can hold, however many commas it has: an observation
                // takes at least its four required members.
                const std::string_view rest = in.rest();
                batch.events.reserve(std::min(count_items(rest), rest.size() / kSmallestObservationBytes));
                if (!in.take(']')) {
                    do {
                        ProcessObservationPayload typed;
                        ProcessExtraKeys extra;
                        if (!doc::read_plain_object(in, typed, &extra)) return std::nullopt;
                        SnapshotProcessEvent& event = batch.events.emplace_back();
                        event.started_at = start_instant(typed.process_started_at_utc);
                        build_descriptor(event.descriptor, std::move(typed), extra, device_id, platform);
                    } while (in.take(','));
                    if (!in.take(']')) return std::nullopt;
                }
            } else {
                ok = in.skip_value();
            }
            if (!ok) return std::nullopt;
        } while (in.take(','));
        if (!in.take('}')) return std::nullopt;
    }
    if (!scope || !observations_seen || !in.at_end()) return std::nullopt;
    batch.scope = std::move(*scope);
    return batch;
}

bool is_single_subject_scope(std::string_view scope) { return ascii_iequals(scope, "single_subject"); }

}  // namespace norvale::policy
