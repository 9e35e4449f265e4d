#include "cloud/events/vantor_event_outbox.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/whole_file.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

using VantorEventOutboxDocument::ChainEntry;
using VantorEventOutboxDocument::StoredEvent;
using contracts::coding::Decoder;
using contracts::coding::Encoder;

// The outbox's file lies in the root-only state directory and holds children's activity.
constexpr mode_t outboxFileMode = 0600;
constexpr mode_t outboxDirectoryMode = 0700;

std::string chainKey(std::string_view platformAccountId, std::string_view kind) {
    std::string key(platformAccountId);
    key.push_back('|');
    key.append(kind);
    return key;
}

std::filesystem::path journalPathFor(const std::filesystem::path& file) {
    auto path = file;
    path += ".journal";
    return path;
}

bool olderThan(contracts::Timestamp recordedAt, contracts::Timestamp now, double maxAgeSeconds) {
    return std::chrono::duration<double>(now - recordedAt).count() > maxAgeSeconds;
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
                                     platform::LogSink* logSink, Durability durability)
    : file_(std::move(file)),
      diagnostics_(diagnostics),
      maxEvents_(std::max<std::int64_t>(maxEvents, 1)),
      maxAgeSeconds_(maxAgeSeconds >= 1 ? maxAgeSeconds : 1),  // a NaN is taken as 1 too
      clock_(clock),
      logger_(daemonLogger(LogCategory::vantorEvents, logSink)),
      compactionMinimumBytes_(durability.compactionMinimumBytes),
      sleeper_(durability.sleeper ? *durability.sleeper : ownSleeper_),
      journal_(journalPathFor(file_)) {
    {
        std::lock_guard lock(mutex_);
        load();
    }
    syncer_ = std::jthread([this](std::stop_token stop) { syncLoop(stop); });
}

VantorEventOutbox::~VantorEventOutbox() {
    syncer_.request_stop();
    syncer_.join();
    std::lock_guard lock(mutex_);
    if (changedSinceCompaction_) compact();
    // A snapshot that could not be rewritten leaves the journal to carry the changes.
    if (changedSinceCompaction_ && journal_.isOpen()) {
        if (auto forced = VantorEventJournal::force(*journal_.descriptor()); !forced) fail(forced.error());
    }
}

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
        Change change;
        event.deviceSequence = document_.nextSequence;
        document_.nextSequence += 1;
        change.nextSequence = document_.nextSequence;
        recorded = {event.eventId, event.kind, event.platformAccountId, event.causeEventId, event.deviceSequence};

        auto& chain = document_.chain;
        const auto key = chainKey(platformAccountId, kind);
        const ChainEntry entry{event.eventId, event.deviceSequence};
        chain[key] = entry;
        change.chainSet.emplace().emplace(key, entry);
        if (chain.size() > maxChainEntries) {
            std::vector<std::pair<std::int64_t, std::string>> bySequence;
            bySequence.reserve(chain.size());
            for (const auto& [chained, chainedEntry] : chain) bySequence.emplace_back(chainedEntry.deviceSequence, chained);
            std::sort(bySequence.begin(), bySequence.end());
            const std::size_t excess = chain.size() - maxChainEntries;
            auto& removed = change.chainRemoved.emplace();
            for (std::size_t i = 0; i < excess; ++i) {
                chain.erase(bySequence[i].second);
                removed.push_back(bySequence[i].second);
            }
        }

        const StoredEvent stored{std::move(event), clock_.now()};
        if (document_.events.empty() || stored.recordedAtUtc < earliestRecordedBound_) {
            earliestRecordedBound_ = stored.recordedAtUtc;
        }
        document_.events.push_back(stored);
        change.appended = stored;
        drops = droppedRecords(dropOverBound(change));
        commit(change);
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
    auto key = chainKey(platformAccountId, kind);
    if (document_.chain.erase(key) == 0) return;
    Change change;
    change.chainRemoved.emplace().push_back(std::move(key));
    commit(change);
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

    Change change;
    change.edgesScope = std::string(scope);
    change.edges = current;
    edges.erase(first, last);
    for (const auto& [key, value] : current) edges.emplace(prefix + key, value);
    if (edges.size() > maxEdgeEntries) {
        std::erase_if(edges, [&](const auto& entry) { return !inScope(entry.first); });
        change.edgesOnlyScope = true;
    }
    commit(change);
    return previous;
}

std::optional<VantorEventBatch> VantorEventOutbox::nextBatch() {
    std::optional<VantorEventBatch> batch;
    std::vector<VantorEventOutboxDroppedRecord> drops;
    {
        std::lock_guard lock(mutex_);
        Change change;
        const Dropped dropped = dropOverBound(change);
        if (dropped.expired + dropped.full > 0) commit(change);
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
    Change change;
    remove(batch, change);
    // Drops counted after the batch was taken stay counted for a later batch.
    document_.droppedCount = std::max<std::int64_t>(0, document_.droppedCount - batch.droppedCount);
    change.droppedCount = document_.droppedCount;
    commit(change);
}

void VantorEventOutbox::markRefused(const VantorEventBatch& batch) {
    std::lock_guard lock(mutex_);
    Change change;
    remove(batch, change);
    commit(change);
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

VantorEventOutbox::Document VantorEventOutbox::document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

bool VantorEventOutbox::hasUnsyncedChanges() const {
    std::lock_guard lock(mutex_);
    return linesSynced_ < linesWritten_;
}

void VantorEventOutbox::load() {
    document_ = freshDocument();
    compactionDue_ = true;
    const auto text = platform::readWholeFile(file_, maxFileBytes);
    if (!text) return;
    auto snapshot = Decoder(VantorEventOutboxDocument::style).decode<Document>(*text);
    if (!snapshot) return;
    document_ = std::move(*snapshot);
    snapshotBytes_ = text->size();

    std::size_t lineNumber = 0;
    const auto reading = VantorEventJournal::read(
        journal_.path(), VantorEventJournal::fingerprint(*text), maxFileBytes, [&](std::string_view line) {
            ++lineNumber;
            const auto change = Decoder(VantorEventOutboxDocument::style).decode<Change>(line);
            if (change && VantorEventOutboxDocument::apply(document_, *change)) return true;
            // What follows a bad line cannot be trusted to build on it; the next change rewrites
            // the snapshot without it.
            logger_.error("vantor event outbox journal replay stopped at change " + std::to_string(lineNumber) + ": " +
                          (change ? std::string("it does not fit the queue") : change.error().message));
            return false;
        });
    if (reading.continuesSnapshot && reading.complete) {
        // Nothing torn or refused: the journal can be continued.
        if (journal_.reopen(reading.bytes)) compactionDue_ = false;
    }
    for (const auto& stored : document_.events) {
        if (&stored == &document_.events.front() || stored.recordedAtUtc < earliestRecordedBound_) {
            earliestRecordedBound_ = stored.recordedAtUtc;
        }
    }
}

VantorEventOutbox::Document VantorEventOutbox::freshDocument() const {
    Document fresh;
    fresh.nextSequence = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    return fresh;
}

VantorEventOutbox::Dropped VantorEventOutbox::dropOverBound(Change& change) {
    const auto now = clock_.now();
    auto& events = document_.events;
    Dropped dropped;

    // An event recorded exactly `maxAgeSeconds` ago stays; one from the clock's future is young.
    if (!events.empty() && olderThan(earliestRecordedBound_, now, maxAgeSeconds_)) {
        std::vector<std::string> expired;
        std::erase_if(events, [&](const StoredEvent& stored) {
            if (!olderThan(stored.recordedAtUtc, now, maxAgeSeconds_)) return false;
            expired.push_back(stored.event.eventId);
            return true;
        });
        dropped.expired = static_cast<std::int64_t>(expired.size());
        if (!expired.empty()) change.removed = std::move(expired);
        for (const auto& stored : events) {
            if (&stored == &events.front() || stored.recordedAtUtc < earliestRecordedBound_) {
                earliestRecordedBound_ = stored.recordedAtUtc;
            }
        }
    }

    const auto bound = static_cast<std::size_t>(maxEvents_);
    if (events.size() > bound) {
        const auto excess = events.size() - bound;
        // The oldest leave from the front of the deque; the others stay where they are.
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped.full = static_cast<std::int64_t>(excess);
        change.droppedOldest = dropped.full;
    }
    if (dropped.expired + dropped.full > 0) {
        document_.droppedCount += dropped.expired + dropped.full;
        change.droppedCount = document_.droppedCount;
    }
    return dropped;
}

void VantorEventOutbox::remove(const VantorEventBatch& batch, Change& change) {
    std::unordered_set<std::string> ids;
    auto& removed = change.removed.emplace();
    for (const auto& event : batch.events) {
        ids.insert(event.eventId);
        removed.push_back(event.eventId);
    }
    std::erase_if(document_.events, [&](const StoredEvent& stored) { return ids.contains(stored.event.eventId); });
}

void VantorEventOutbox::commit(const Change& change) {
    changedSinceCompaction_ = true;
    if (compactionDue_ || !journal_.isOpen()) return compact();
    auto line = Encoder(VantorEventOutboxDocument::style).encode(change);
    if (!line) {
        compactionDue_ = true;
        return fail(line.error().message);
    }
    if (auto appended = journal_.append(*line); !appended) {
        compactionDue_ = true;
        return fail(appended.error());
    }
    linesWritten_ += 1;
    changeWritten_.notify_all();
    if (journal_.bytes() > std::max(snapshotBytes_, compactionMinimumBytes_)) compact();
}

void VantorEventOutbox::compact() {
    compactionDue_ = true;  // until every step below succeeded
    auto text = Encoder(VantorEventOutboxDocument::style).encode(document_);
    if (!text) return fail(text.error().message);
    if (file_.has_parent_path()) {
        if (const auto made = platform::createDirectoryTree(file_.parent_path(), outboxDirectoryMode,
                                                            platform::ExistingFolders::ownedByUs);
            !made) {
            return fail("cannot create the directory " + file_.parent_path().string() + ": " + made.error().message);
        }
    }
    if (auto written = platform::writeWholeFileAtomically(file_, *text, outboxFileMode); !written) {
        return fail(written.error().message);
    }
    snapshotBytes_ = text->size();
    changedSinceCompaction_ = false;
    // The snapshot holds everything now: whatever becomes of the journal, nothing is lost.
    linesSynced_ = linesWritten_;
    if (auto begun = journal_.begin(VantorEventJournal::fingerprint(*text)); !begun) return fail(begun.error());
    compactionDue_ = false;
}

void VantorEventOutbox::fail(const std::string& description) {
    logger_.error("vantor event outbox write failed: " + description);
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

void VantorEventOutbox::syncLoop(std::stop_token stop) {
    while (true) {
        {
            std::unique_lock lock(mutex_);
            if (!changeWritten_.wait(lock, stop, [&] { return linesSynced_ < linesWritten_; })) return;
        }
        if (!sleeper_.sleepFor(maxSyncDelay, stop)) return;
        syncJournal();
    }
}

void VantorEventOutbox::syncJournal() {
    std::shared_ptr<const platform::UniqueFd> descriptor;
    std::uint64_t written = 0;
    {
        std::lock_guard lock(mutex_);
        descriptor = journal_.descriptor();
        written = linesWritten_;
    }
    // The lock is not held while the disk works: changes go on being written meanwhile. A journal
    // closed by a failed write has nothing to force: the next change rewrites the snapshot.
    const auto forced = descriptor ? VantorEventJournal::force(*descriptor) : std::expected<void, std::string>();
    std::lock_guard lock(mutex_);
    if (!forced) {
        // What the journal holds may not reach the disk: the next change stores the whole state.
        compactionDue_ = true;
        fail(forced.error());
    }
    linesSynced_ = std::max(linesSynced_, written);
}

}  // namespace norvale::daemon
