#pragma once
// The event outbox's file: one compact JSON object with the queue, the unreported drop count, the
// writers' remembered edges and the chain of latest events. Keys are the field names as written
// here, sorted; times are UTC with whole seconds. Every key but an event's "causeEventId" is
// required: a file that lacks one, or holds a value of the wrong type, is unreadable as a whole.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cloud/vantor_event.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon::VantorEventOutboxDocument {

inline constexpr contracts::coding::Style style{.keys = contracts::coding::KeyForm::fieldName,
                                                .timestampFractionDigits = 0,
                                                .readsFractionalSeconds = false,
                                                .layout = contracts::coding::TextLayout::compact,
                                                .escapesSlashes = true};

struct StoredEvent {
    VantorEvent event{};
    contracts::Timestamp recordedAtUtc{};  // by the outbox's clock; the age bound counts from it

    bool operator==(const StoredEvent&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = StoredEvent;
        return record<R>(required("event", &R::event), required("recordedAtUtc", &R::recordedAtUtc));
    }
};

// The latest event of one kind for one account.
struct ChainEntry {
    std::string eventId{};
    std::int64_t deviceSequence = 0;

    bool operator==(const ChainEntry&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ChainEntry;
        return record<R>(required("eventId", &R::eventId), required("deviceSequence", &R::deviceSequence));
    }
};

struct Document {
    std::int64_t nextSequence = 0;  // the sequence number of the next event
    std::int64_t droppedCount = 0;  // dropped and not yet reported by an accepted batch
    std::vector<StoredEvent> events{};  // oldest first
    std::map<std::string, std::string> edges{};  // "<scope>|<key>" to the writer's text
    std::map<std::string, ChainEntry> chain{};   // "<account>|<kind>"

    bool operator==(const Document&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = Document;
        return record<R>(required("nextSequence", &R::nextSequence), required("droppedCount", &R::droppedCount),
                         required("events", &R::events), required("edges", &R::edges), required("chain", &R::chain));
    }
};

}  // namespace norvale::daemon::VantorEventOutboxDocument
