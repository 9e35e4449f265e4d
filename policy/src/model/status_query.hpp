#pragma once
// "status_query": the host asks for the status of one subject.

#include <cstdint>
#include <optional>
#include <string>

#include "doc/record.hpp"

namespace norvale::policy {

struct StatusQueryRequest {
    std::uint32_t schema_version = 0;          // must be 1
    std::string type;                          // must be "status_query"
    std::string occurred_at_utc;               // RFC 3339, parsed after reading
    std::int32_t local_offset_minutes = 0;     // with the instant, gives the usage date
    std::string subject_platform_id;           // the child account asked about
    std::optional<bool> include_runtime_ids;   // none answers as false

    static constexpr auto describe() {
        using R = StatusQueryRequest;
        return doc::record<R>("StatusQueryRequest", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("occurred_at_utc", &R::occurred_at_utc),
                              doc::required("local_offset_minutes", &R::local_offset_minutes),
                              doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::optional("include_runtime_ids", &R::include_runtime_ids));
    }
    bool operator==(const StatusQueryRequest&) const = default;
};

}  // namespace norvale::policy
