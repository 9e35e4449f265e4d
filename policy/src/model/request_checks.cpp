#include "model/request_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "doc/document.hpp"
#include "model/snapshot_timestamps.hpp"
#include "util/time_of_day.hpp"
#include "util/warning_thresholds.hpp"

namespace norvale::policy {
namespace {

constexpr std::string_view kSchemaMessage = "schema_version must equal 1";

std::unexpected<RequestRefusal> refuse_request(int return_code, std::string_view code, std::string message) {
    return std::unexpected(RequestRefusal{return_code, Error::make(code, std::move(message))});
}

// Reading and schema version: the first two checks of every document.
template <class Record>
std::expected<Record, RequestRefusal> read_and_check_schema(std::string_view bytes, int return_code,
                                                            std::string_view code) {
    auto record = doc::read_document<Record>(bytes);
    if (!record) return refuse_request(return_code, code, std::move(record.error().message));
    if (record->schema_version != 1) {
        return refuse_request(return_code, error_code::unsupported_schema_version, std::string(kSchemaMessage));
    }
    return std::move(*record);
}

// Reading, schema version and type: the first three checks of most documents. The schema version
// is checked before the type, so a document of a future schema is reported as such.
template <class Record>
std::expected<Record, RequestRefusal> read_and_check(std::string_view bytes, int return_code, std::string_view code,
                                                     std::string_view type, int type_return_code) {
    auto record = read_and_check_schema<Record>(bytes, return_code, code);
    if (!record) return record;
    if (record->type != type) {
        return refuse_request(type_return_code, code, "type must be " + std::string(type));
    }
    return std::move(*record);
}

}  // namespace

std::expected<CoreConfigRequest, RequestRefusal> read_core_config(std::string_view bytes) {
    auto request = doc::read_document<CoreConfigRequest>(bytes);
    if (!request) {
        return refuse_request(return_code::config_unreadable, error_code::invalid_argument, std::move(request.error().message));
    }
    if (request->schema_version != 1) {
        return refuse_request(return_code::config_schema_unsupported, error_code::unsupported_schema_version,
                      std::string(kSchemaMessage));
    }
    return std::move(*request);
}

std::expected<CoreConfig, RequestRefusal> check_core_config_request(const CoreConfigRequest& request) {
    if (request.type != "core_config") {
        return refuse_request(return_code::create_failed, error_code::invalid_argument, "type must be core_config");
    }
    auto reset = parse_hhmm(request.day_reset_time_local);
    if (!reset) return refuse_request(return_code::create_failed, error_code::invalid_argument, std::move(reset.error()));

    CoreConfig config;
    config.device_id = request.device_id;
    config.platform = request.platform;
    config.day_reset_seconds = *reset;
    config.warning_thresholds = normalize_warning_thresholds(request.warning_threshold_seconds);
    // A negative lease counts as none at all; one past the bound would overflow the accounting's
    // instant arithmetic. Neither changes what the engine does with a lease it can represent.
    config.lease_duration_seconds = std::clamp<std::int64_t>(
        request.lease_duration_seconds.value_or(CoreConfig::kDefaultLeaseSeconds), 0, CoreConfig::kMaxLeaseSeconds);
    return config;
}

std::expected<CoreConfig, RequestRefusal> check_core_config(std::string_view bytes) {
    auto request = read_core_config(bytes);
    if (!request) return std::unexpected(std::move(request.error()));
    return check_core_config_request(*request);
}

std::expected<PolicyBundleDocument, RequestRefusal> check_policy_bundle(std::string_view bytes) {
    auto tree = parse_policy_bundle(bytes);
    if (!tree) return std::unexpected(RequestRefusal{return_code::policy_failed, std::move(tree.error())});
    // The version is looked up before the bundle is read, so that a bundle of another version is
    // reported as such even when its other keys would not read.
    const doc::Json* version = nullptr;
    if (tree->is_object()) {
        if (auto found = tree->find("schema_version"); found != tree->end()) version = &*found;
    }
    if (version == nullptr || !version->is_number_unsigned() ||
        version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return refuse_request(return_code::policy_failed, error_code::invalid_policy_payload,
                      "schema_version must be a positive integer");
    }
    if (version->get<std::uint64_t>() != 1) {
        return refuse_request(return_code::policy_failed, error_code::unsupported_schema_version, std::string(kSchemaMessage));
    }
    auto bundle = read_policy_bundle(*tree);
    if (!bundle) return std::unexpected(RequestRefusal{return_code::policy_failed, std::move(bundle.error())});
    return std::move(*bundle);
}

std::expected<EventEnvelope, RequestRefusal> read_event_request(std::string_view bytes) {
    return read_and_check_schema<EventEnvelope>(bytes, return_code::event_failed, error_code::invalid_event_payload);
}

std::optional<RequestRefusal> check_event_type(const EventEnvelope& envelope) {
    if (envelope.type == "event") return std::nullopt;
    return RequestRefusal{return_code::event_failed,
                          Error::make(error_code::invalid_event_payload, "type must be event")};
}

std::expected<CheckedEvent, RequestRefusal> check_event_content(EventEnvelope& envelope,
                                                                std::string_view device_id,
                                                                std::string_view platform) {
    auto occurred_at = parse_utc(envelope.occurred_at_utc);
    if (!occurred_at) {
        return refuse_request(return_code::event_failed, error_code::invalid_event_payload, std::move(occurred_at.error()));
    }
    const auto type = event_type_from_text(envelope.event_type);
    if (!type) return refuse_request(return_code::event_failed, error_code::invalid_event_payload, "unsupported event_type");
    auto payload = read_event_payload(*type, std::move(envelope.payload), device_id, platform);
    if (!payload) {
        return refuse_request(return_code::event_failed, error_code::invalid_event_payload, std::move(payload.error().message));
    }
    return CheckedEvent{*occurred_at, *type, std::move(*payload)};
}

std::expected<CheckedTick, RequestRefusal> check_tick_request(std::string_view bytes) {
    auto request = read_and_check<TickRequest>(bytes, return_code::event_failed, error_code::invalid_event_payload,
                                               "tick_request", return_code::event_failed);
    if (!request) return std::unexpected(std::move(request.error()));
    auto occurred_at = parse_utc(request->occurred_at_utc);
    if (!occurred_at) {
        return refuse_request(return_code::event_failed, error_code::invalid_event_payload, std::move(occurred_at.error()));
    }
    return CheckedTick{std::move(*request), *occurred_at};
}

std::expected<CheckedStatusQuery, RequestRefusal> check_status_query(std::string_view bytes) {
    auto request = read_and_check<StatusQueryRequest>(bytes, return_code::query_failed,
                                                      error_code::invalid_query_payload, "status_query",
                                                      return_code::query_failed);
    if (!request) return std::unexpected(std::move(request.error()));
    auto occurred_at = parse_utc(request->occurred_at_utc);
    if (!occurred_at) {
        return refuse_request(return_code::query_failed, error_code::invalid_query_payload, std::move(occurred_at.error()));
    }
    return CheckedStatusQuery{std::move(*request), *occurred_at};
}

std::expected<CoreSnapshot, RequestRefusal> check_core_snapshot(std::string_view bytes) {
    auto snapshot = read_and_check<CoreSnapshot>(bytes, return_code::import_failed,
                                                 error_code::invalid_snapshot_payload, "core_snapshot",
                                                 return_code::import_failed);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (auto parsed = normalize_snapshot_timestamps(*snapshot); !parsed) {
        return refuse_request(return_code::import_failed, error_code::invalid_snapshot_payload, std::move(parsed.error()));
    }
    return snapshot;
}

}  // namespace norvale::policy
