#pragma once
// The event outbox's file: one compact JSON object with the queue, the unreported drop count, the
// writers' remembered edges and the chain of latest events. Keys are the field names as written
// here, sorted; times are UTC with whole seconds. Every key but an event's "causeEventId" is
// required: a file that lacks one, or holds a value of the wrong type, is unreadable as a whole.
//
// Between two rewrites of that file each change is one `Change` line of the journal beside it.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/events/vantor_event.hpp"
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
    std::deque<StoredEvent> events{};  // oldest first; the oldest leave without moving the rest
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

// One change of the document as one line of the journal: only what changed is present. Replaying a
// line applies its parts in the order of the fields below, the order in which the outbox made them.
struct Change {
    std::optional<StoredEvent> appended{};                     // joins the back of the queue
    std::optional<std::int64_t> nextSequence{};
    std::optional<std::map<std::string, ChainEntry>> chainSet{};
    std::optional<std::vector<std::string>> chainRemoved{};
    std::optional<std::vector<std::string>> removed{};         // event ids, wherever they stand
    std::optional<std::int64_t> droppedOldest{};               // how many leave from the front
    std::optional<std::int64_t> droppedCount{};                // the new count
    std::optional<std::string> edgesScope{};                   // with edges: the scope they replace
    std::optional<std::map<std::string, std::string>> edges{}; // the scope's entries, without its prefix
    std::optional<bool> edgesOnlyScope{};                      // every other scope's entries leave

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = Change;
        return record<R>(optional("appended", &R::appended), optional("nextSequence", &R::nextSequence),
                         optional("chainSet", &R::chainSet), optional("chainRemoved", &R::chainRemoved),
                         optional("removed", &R::removed), optional("droppedOldest", &R::droppedOldest),
                         optional("droppedCount", &R::droppedCount), optional("edgesScope", &R::edgesScope),
                         optional("edges", &R::edges), optional("edgesOnlyScope", &R::edgesOnlyScope));
    }
};

// Applies one journal line's change to `document`; false, with `document` unchanged, when the change
// cannot belong to it (more to drop than is queued, edges without a scope).
bool apply(Document& document, const Change& change);

}  // namespace norvale::daemon::VantorEventOutboxDocument
