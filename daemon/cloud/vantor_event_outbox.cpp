#include "cloud/vantor_event_outbox.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

using VantorEventOutboxDocument::ChainEntry;
using VantorEventOutboxDocument::StoredEvent;

// The outbox's file lies in the root-only state directory and holds children's activity.
constexpr mode_t outboxFileMode = 0600;
constexpr mode_t outboxDirectoryMode = 0700;

std::string chainKey(std::string_view platformAccountId, std::string_view kind) {
    std::string key(platformAccountId);
    key.push_back('|');
    key.append(kind);
    return key;
}

void cutLongTexts(VantorEventDetails& details) {
    for (auto& [key, detail] : details) {
        if (auto* text = std::get_if<std::string>(&detail.value)) {
            *text = std::string(contracts::UnicodeText::prefixOfCharacters(*text, VantorEventOutbox::maxDetailCharacters));
        }
    }
}

}  // namespace

VantorEventOutbox::VantorEventOutbox(std::filesystem::path file, RemoteSyncDiagnosticsSink* diagnostics,
                                     std::int64_t maxEvents, double maxAgeSeconds, const platform::WallClock& clock,
                                     platform::LogSink* logSink)
    : file_(std::move(file)),
      diagnostics_(diagnostics),
      maxEvents_(std::max<std::int64_t>(maxEvents, 1)),
      maxAgeSeconds_(maxAgeSeconds >= 1 ? maxAgeSeconds : 1),  // a NaN is taken as 1 too
      clock_(clock),
      logger_(logSink ? daemonLogger(LogCategory::vantorEvents, *logSink) : daemonLogger(LogCategory::vantorEvents)),
      document_(load()) {}

std::string VantorEventOutbox::record(std::string_view kind, std::string_view platformAccountId,
                                      contracts::Timestamp occurredAt, VantorEventDetails details,
                                      std::optional<std::string> causeEventId) {
    cutLongTexts(details);
    VantorEvent event{.eventId = platform::newRandomUuid(),
                      .kind = std::string(kind),
                      .occurredAt = contracts::formatInternetDateTime(occurredAt, 0),
                      .deviceSequence = 0,
                      .platformAccountId = std::string(platformAccountId),
                      .causeEventId = std::move(causeEventId),
                      .details = std::move(details)};

    VantorEventRecordedRecord recorded;
    std::vector<VantorEventOutboxDroppedRecord> drops;
    {
        std::lock_guard lock(mutex_);
        event.deviceSequence = document_.nextSequence;
        document_.nextSequence += 1;
        recorded = {event.eventId, event.kind, event.platformAccountId, event.causeEventId, event.deviceSequence};

        auto& chain = document_.chain;
        chain[chainKey(platformAccountId, kind)] = ChainEntry{event.eventId, event.deviceSequence};
        if (chain.size() > maxChainEntries) {
            std::vector<std::pair<std::int64_t, std::string>> bySequence;
            bySequence.reserve(chain.size());
            for (const auto& [key, entry] : chain) bySequence.emplace_back(entry.deviceSequence, key);
            std::sort(bySequence.begin(), bySequence.end());
            const std::size_t excess = chain.size() - maxChainEntries;
            for (std::size_t i = 0; i < excess; ++i) chain.erase(bySequence[i].second);
        }

        document_.events.push_back(StoredEvent{std::move(event), clock_.now()});
        drops = droppedRecords(dropOverBound());
        persist();
    }
    if (diagnostics_) diagnostics_->writeVantorEventRecorded(recorded);
    writeDropped(drops);
    return recorded.eventId;
}

std::optional<std::string> VantorEventOutbox::latestEventId(std::string_view platformAccountId,
                                                             std::span<const std::string_view> kinds) const {
    std::lock_guard lock(mutex_);
    const ChainEntry* latest = nullptr;
    for (const auto kind : kinds) {
        const auto found = document_.chain.find(chainKey(platformAccountId, kind));
        if (found == document_.chain.end()) continue;
        if (!latest || found->second.deviceSequence > latest->deviceSequence) latest = &found->second;
    }
    if (!latest) return std::nullopt;
    return latest->eventId;
}

void VantorEventOutbox::forgetLatest(std::string_view platformAccountId, std::string_view kind) {
    std::lock_guard lock(mutex_);
    if (document_.chain.erase(chainKey(platformAccountId, kind)) > 0) persist();
}

std::map<std::string, std::string> VantorEventOutbox::swapEdges(std::string_view scope,
                                                                const std::map<std::string, std::string>& current) {
    std::string prefix(scope);
    prefix.push_back('|');
    const auto inScope = [&](const std::string& key) { return key.starts_with(prefix); };

    std::lock_guard lock(mutex_);
    auto& edges = document_.edges;
    std::map<std::string, std::string> previous;
    // Keys beginning with the prefix sort together, right from the prefix on.
    auto first = edges.lower_bound(prefix);
    auto last = first;
    for (; last != edges.end() && inScope(last->first); ++last) {
        previous.emplace(last->first.substr(prefix.size()), last->second);
    }
    if (previous == current) return previous;

    edges.erase(first, last);
    for (const auto& [key, value] : current) edges.emplace(prefix + key, value);
    if (edges.size() > maxEdgeEntries) std::erase_if(edges, [&](const auto& entry) { return !inScope(entry.first); });
    persist();
    return previous;
}

std::optional<VantorEventBatch> VantorEventOutbox::nextBatch() {
    std::optional<VantorEventBatch> batch;
    std::vector<VantorEventOutboxDroppedRecord> drops;
    {
        std::lock_guard lock(mutex_);
        const Dropped dropped = dropOverBound();
        if (dropped.expired + dropped.full > 0) persist();
        drops = droppedRecords(dropped);
        if (!document_.events.empty()) {
            batch.emplace();
            const std::size_t count = std::min(document_.events.size(), maxEventsPerBatch);
            batch->events.reserve(count);
            for (std::size_t i = 0; i < count; ++i) batch->events.push_back(document_.events[i].event);
            batch->droppedCount = document_.droppedCount;
        }
    }
    writeDropped(drops);
    return batch;
}

void VantorEventOutbox::markAccepted(const VantorEventBatch& batch) {
    std::lock_guard lock(mutex_);
    remove(batch);
    // Drops counted after the batch was taken stay counted for a later batch.
    document_.droppedCount = std::max<std::int64_t>(0, document_.droppedCount - batch.droppedCount);
    persist();
}

void VantorEventOutbox::markRefused(const VantorEventBatch& batch) {
    std::lock_guard lock(mutex_);
    remove(batch);
    persist();
}

std::vector<VantorEvent> VantorEventOutbox::pendingEvents() const {
    std::lock_guard lock(mutex_);
    std::vector<VantorEvent> events;
    events.reserve(document_.events.size());
    for (const auto& stored : document_.events) events.push_back(stored.event);
    return events;
}

std::int64_t VantorEventOutbox::pendingDroppedCount() const {
    std::lock_guard lock(mutex_);
    return document_.droppedCount;
}

VantorEventOutbox::Document VantorEventOutbox::load() const {
    const auto text = platform::readWholeFile(file_, maxFileBytes);
    if (!text) return freshDocument();
    auto document = contracts::coding::Decoder(VantorEventOutboxDocument::style).decode<Document>(*text);
    if (!document) return freshDocument();
    return std::move(*document);
}

VantorEventOutbox::Document VantorEventOutbox::freshDocument() const {
    Document fresh;
    fresh.nextSequence = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    return fresh;
}

VantorEventOutbox::Dropped VantorEventOutbox::dropOverBound() {
    const auto now = clock_.now();
    auto& events = document_.events;
    Dropped dropped;

    // An event recorded exactly `maxAgeSeconds` ago stays; one from the clock's future is young.
    const auto before = events.size();
    std::erase_if(events, [&](const StoredEvent& stored) {
        return std::chrono::duration<double>(now - stored.recordedAtUtc).count() > maxAgeSeconds_;
    });
    dropped.expired = static_cast<std::int64_t>(before - events.size());

    const auto bound = static_cast<std::size_t>(maxEvents_);
    if (events.size() > bound) {
        const auto excess = events.size() - bound;
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped.full = static_cast<std::int64_t>(excess);
    }
    document_.droppedCount += dropped.expired + dropped.full;
    return dropped;
}

void VantorEventOutbox::remove(const VantorEventBatch& batch) {
    std::unordered_set<std::string> ids;
    for (const auto& event : batch.events) ids.insert(event.eventId);
    std::erase_if(document_.events, [&](const StoredEvent& stored) { return ids.contains(stored.event.eventId); });
}

void VantorEventOutbox::persist() const {
    const auto fail = [&](const std::string& description) {
        logger_.error("vantor event outbox write failed: " + description);
    };
    auto text = contracts::coding::Encoder(VantorEventOutboxDocument::style).encode(document_);
    if (!text) return fail(text.error().message);
    if (file_.has_parent_path()) {
        if (const auto made = platform::createDirectoryTree(file_.parent_path(), outboxDirectoryMode,
                                                            platform::ExistingFolders::ownedByUs);
            !made) {
            return fail("cannot create the directory " + file_.parent_path().string() + ": " + made.error().message);
        }
    }
    if (auto written = platform::writeWholeFileAtomically(file_, *text, outboxFileMode); !written) {
        fail(written.error().message);
    }
}

std::vector<VantorEventOutboxDroppedRecord> VantorEventOutbox::droppedRecords(const Dropped& dropped) const {
    std::vector<VantorEventOutboxDroppedRecord> records;
    const auto queued = static_cast<std::int64_t>(document_.events.size());
    if (dropped.expired > 0) records.push_back({dropped.expired, "expired", document_.droppedCount, queued});
    if (dropped.full > 0) records.push_back({dropped.full, "full", document_.droppedCount, queued});
    return records;
}

void VantorEventOutbox::writeDropped(const std::vector<VantorEventOutboxDroppedRecord>& records) const {
    if (!diagnostics_) return;
    for (const auto& record : records) diagnostics_->writeVantorEventOutboxDropped(record);
}

}  // namespace norvale::daemon
