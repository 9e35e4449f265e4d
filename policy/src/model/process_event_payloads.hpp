#pragma once
// The payloads of "process_started" and "process_snapshot_batch": typed records plus keys looked up
// by name beside them, turned into the process descriptors that matching and the engine examine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/error.hpp"
#include "doc/json.hpp"
#include "doc/record.hpp"
#include "model/process_descriptor.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

namespace detail {
struct ProcessStartedName {
    static constexpr std::string_view value = "ProcessStartedPayload";
};
struct ProcessObservationName {
    static constexpr std::string_view value = "ProcessObservationPayload";
};
}  // namespace detail

// One reported process: a started process, or one observation of a batch. The two records share
// their keys and differ only in name.
template <class Name>
struct ProcessReportPayload {
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::optional<std::string> subject_id;  // the reporter's own identifier of the subject
    std::optional<std::string> subject_platform_id;
    std::optional<std::string> session_id;
    std::int32_t process_id = 0;
    std::optional<std::string> process_started_at_utc;  // RFC 3339; unparsable counts as none
    std::string raw_process_name;
    std::optional<std::string> normalized_path;
    bool path_present = false;
    bool is_trusted_location = false;

    static constexpr auto describe() {
        using R = ProcessReportPayload;
        return doc::record<R>(Name::value, doc::optional("device_id", &R::device_id),
                              doc::optional("platform", &R::platform), doc::optional("subject_id", &R::subject_id),
                              doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::optional("session_id", &R::session_id), doc::required("process_id", &R::process_id),
                              doc::optional("process_started_at_utc", &R::process_started_at_utc),
                              doc::required("raw_process_name", &R::raw_process_name),
                              doc::optional("normalized_path", &R::normalized_path),
                              doc::required("path_present", &R::path_present),
                              doc::required("is_trusted_location", &R::is_trusted_location));
    }
    bool operator==(const ProcessReportPayload&) const = default;
};

using ProcessStartedPayload = ProcessReportPayload<detail::ProcessStartedName>;
using ProcessObservationPayload = ProcessReportPayload<detail::ProcessObservationName>;

// "process_snapshot_batch": the processes a sweep found running.
struct ProcessSnapshotBatchPayload {
    std::string scope;                               // "single_subject" (any case) or anything else
    std::optional<std::string> subject_platform_id;  // the subject a single-subject batch covers
    std::vector<ProcessObservationPayload> observations;

    static constexpr auto describe() {
        using R = ProcessSnapshotBatchPayload;
        return doc::record<R>("ProcessSnapshotBatchPayload", doc::required("scope", &R::scope),
                              doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::required("observations", &R::observations));
    }
    bool operator==(const ProcessSnapshotBatchPayload&) const = default;
};

// The keys looked up by name in a process payload object (or an observation object) beside its
// typed record. A value of another type counts as absent and never fails the read.
struct ProcessExtraKeys {
    std::optional<std::string> display_name;
    std::optional<std::string> path_class;
    std::optional<std::string> bundle_id;
    std::optional<std::string> package_name;
    std::optional<std::string> desktop_id;
    std::optional<std::string> signer_id;
    std::optional<std::string> team_id;
    std::optional<std::string> origin_class;
    bool is_os_component = false;
    std::optional<std::string> host_executable_path;
    std::optional<std::string> web_domain;
    std::optional<std::string> web_url;
    std::optional<std::string> web_category;
    bool keep_other_web_sessions = false;  // read for "process_started" only

    static constexpr auto describe() {
        using R = ProcessExtraKeys;
        return doc::record<R>(
            "ProcessExtraKeys", doc::optional("display_name", &R::display_name),
            doc::optional("path_class", &R::path_class), doc::optional("bundle_id", &R::bundle_id),
            doc::optional("package_name", &R::package_name), doc::optional("desktop_id", &R::desktop_id),
            doc::optional("signer_id", &R::signer_id), doc::optional("team_id", &R::team_id),
            doc::optional("origin_class", &R::origin_class), doc::defaulted("is_os_component", &R::is_os_component),
            doc::optional("host_executable_path", &R::host_executable_path),
            doc::optional("web_domain", &R::web_domain), doc::optional("web_url", &R::web_url),
            doc::optional("web_category", &R::web_category),
            doc::defaulted("keep_other_web_sessions", &R::keep_other_web_sessions));
    }
};

// A "process_started" event after reading.
struct StartedProcessEvent {
    ProcessDescriptor descriptor;
    std::optional<Instant> started_at;  // none when absent or unparsable
    bool keep_other_web_sessions = false;

    bool operator==(const StartedProcessEvent&) const = default;
};

// One observation of a snapshot batch after reading.
struct SnapshotProcessEvent {
    ProcessDescriptor descriptor;
    std::optional<Instant> started_at;

    bool operator==(const SnapshotProcessEvent&) const = default;
};

// A "process_snapshot_batch" event after reading.
struct SnapshotBatchEvent {
    std::string scope;                               // unchanged
    std::optional<std::string> subject_platform_id;  // unchanged, not trimmed
    std::vector<SnapshotProcessEvent> events;        // in the order of "observations"

    bool operator==(const SnapshotBatchEvent&) const = default;
};

// Reads a "process_started" payload (object or array form) into a descriptor; fields the payload
// leaves out take the engine's configured `device_id` and `platform`. Fails only on the typed record.
std::expected<StartedProcessEvent, doc::DocError> parse_started_process_event(doc::Json payload,
                                                                             std::string_view device_id,
                                                                             std::string_view platform);

// Reads a "process_snapshot_batch" payload into one event per observation, in order. Any element
// that fails its read fails the whole payload.
std::expected<SnapshotBatchEvent, doc::DocError> parse_snapshot_batch_event(doc::Json payload,
                                                                           std::string_view device_id,
                                                                           std::string_view platform);

// The same read straight from the payload's plain text; none when the text is not of the plain form
// (see doc/plain_record_reader.hpp) or holds anything the reader above would refuse or resolve by a
// rule of its own (a repeated key among those it reads, an extra key of another type); such a
// payload is read through its tree instead.
std::optional<SnapshotBatchEvent> read_plain_snapshot_batch_event(std::string_view text, std::string_view device_id,
                                                                  std::string_view platform);

// True when a batch of this scope speaks only for one subject's processes: "single_subject" with
// ASCII letter case ignored.
bool is_single_subject_scope(std::string_view scope);

}  // namespace norvale::policy
