#pragma once
// One event of the parent's timeline as the event outbox keeps it and the service receives it, its
// detail values, and a batch of events handed out for upload.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// A detail value: a text or a 64-bit integer, written in JSON as the bare value.
struct VantorEventDetail {
    std::variant<std::string, std::int64_t> value{};

    VantorEventDetail() = default;
    VantorEventDetail(std::string text) : value(std::move(text)) {}
    VantorEventDetail(const char* text) : value(std::string(text)) {}
    VantorEventDetail(std::int64_t number) : value(number) {}
    VantorEventDetail(int number) : value(std::int64_t{number}) {}

    bool operator==(const VantorEventDetail&) const = default;
};

// Detail key ("tracking_key", "remaining_seconds", ...) to value; keys are sent as written.
using VantorEventDetails = std::map<std::string, VantorEventDetail>;

struct VantorEvent {
    std::string eventId{};            // lower-case UUID made by the outbox
    std::string kind{};               // "time_warning", "target_blocked", ...
    std::string occurredAt{};         // UTC, whole seconds: "2025-01-31T08:15:00Z"
    std::int64_t deviceSequence = 0;  // strictly increasing within one outbox
    std::string platformAccountId{};  // the child's decimal uid
    std::optional<std::string> causeEventId{};
    VantorEventDetails details{};

    bool operator==(const VantorEvent&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorEvent;
        return record<R>(required("eventId", &R::eventId), required("kind", &R::kind),
                         required("occurredAt", &R::occurredAt), required("deviceSequence", &R::deviceSequence),
                         required("platformAccountId", &R::platformAccountId),
                         optional("causeEventId", &R::causeEventId), required("details", &R::details));
    }
};

// At most 200 events, oldest first, and the outbox's count of dropped events when it was taken.
struct VantorEventBatch {
    std::vector<VantorEvent> events{};
    std::int64_t droppedCount = 0;

    bool operator==(const VantorEventBatch&) const = default;
};

}  // namespace norvale::daemon

namespace norvale::contracts::coding {

// A detail reads as an integer when it is one, else as a text; any other JSON value is refused.
template <>
struct Codec<norvale::daemon::VantorEventDetail> {
    static bool read(const Json& in, norvale::daemon::VantorEventDetail& out, Context& ctx) {
        if (in.is_string()) {
            out.value = in.get_ref<const std::string&>();
            return true;
        }
        if (!in.is_number()) return ctx.wrongType(in, "a text or an integer");
        std::int64_t number = 0;
        if (!Codec<std::int64_t>::read(in, number, ctx)) return false;
        out.value = number;
        return true;
    }
    static bool write(const norvale::daemon::VantorEventDetail& in, Json& out, Context&) {
        std::visit([&](const auto& value) { out = value; }, in.value);
        return true;
    }
};

}  // namespace norvale::contracts::coding
