#pragma once
// "tick_request": the host asks the engine for a timer tick.

#include <cstdint>
#include <string>

#include "doc/record.hpp"

namespace norvale::policy {

struct TickRequest {
    std::uint32_t schema_version = 0;       // must be 1
    std::string type;                       // must be "tick_request"
    std::string occurred_at_utc;            // RFC 3339, parsed after reading
    std::int32_t local_offset_minutes = 0;
    std::string tick_reason;                // "usage_flush" and "shutdown_flush" settle usage only

    static constexpr auto describe() {
        using R = TickRequest;
        return doc::record<R>("TickRequest", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("occurred_at_utc", &R::occurred_at_utc),
                              doc::required("local_offset_minutes", &R::local_offset_minutes),
                              doc::required("tick_reason", &R::tick_reason));
    }
    bool operator==(const TickRequest&) const = default;
};

}  // namespace norvale::policy
