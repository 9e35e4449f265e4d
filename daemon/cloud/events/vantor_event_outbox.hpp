#pragma once
// The durable, bounded queue of events for the parent's timeline, between the daemon's writers
// (the event tracker, the device lock) and the event upload. It owns one JSON document file under
// the data root (the snapshot) and a journal beside it ("<file>.journal"), so that queued events,
// sequence numbers and the writers' memory survive a restart.
//
// Every change is one line added to the journal with one write before the operation returns, so a
// killed daemon loses nothing an operation returned. Loading reads the snapshot and replays the
// journal. When the journal grows larger than the snapshot (and than a minimum), the snapshot is
// rewritten atomically and a new journal begins; the first change after a failed write, and after a
// start that found no journal fit to continue, does the same, so it stores the whole state. The
// journal is forced to disk at most a second after a change (by a background thread), at every
// rewrite and at the ordered stop (the destructor, which also rewrites the snapshot when this outbox
// changed anything since its last rewrite). Files are 0600, a folder the outbox makes 0700.
//
// Besides the queue it keeps two small maps for its writers: the chain (the latest event of each
// kind per account, so a new event can name its cause) and the edges (the last state a writer saw
// of each item, per scope, so the writer reports changes rather than observations).
//
// All operations run one at a time; none fails. A failed file write is logged and the state in
// memory stays, to be stored by the next successful write.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/events/vantor_event.hpp"
#include "cloud/events/vantor_event_journal.hpp"
#include "cloud/events/vantor_event_outbox_document.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

// How the event outbox keeps its journal.
struct VantorEventOutboxDurability {
    // Waits out the delay between a change and the journal's sync; null: a system sleeper of the
    // outbox's own. Must outlive the outbox.
    platform::Sleeper* sleeper = nullptr;
    // The snapshot is rewritten once the journal is larger than both it and this.
    std::uintmax_t compactionMinimumBytes = 1024 * 1024;
};

class VantorEventOutbox {
public:
    static constexpr std::int64_t defaultMaxEvents = 2000;
    static constexpr double defaultMaxAgeSeconds = 604800;  // 7 days
    static constexpr std::size_t maxEventsPerBatch = 200;
    static constexpr std::size_t maxChainEntries = 512;
    static constexpr std::size_t maxEdgeEntries = 4096;
    static constexpr std::size_t maxDetailCharacters = 512;
    static constexpr std::size_t maxFileBytes = 64 * 1024 * 1024;  // a larger file is unreadable
    static constexpr std::chrono::seconds maxSyncDelay{1};  // a change is on disk this soon at most

    using Durability = VantorEventOutboxDurability;

    // Loads `file` and its journal (a missing, unreadable or undecodable snapshot: an empty outbox
    // numbered from the clock's time in milliseconds, and nothing is written until the first
    // change). `maxEvents` below 1 and `maxAgeSeconds` below 1 are taken as 1. `diagnostics` (may
    // be null), `clock` and `logSink` (null: the default sink) must outlive the outbox.
    VantorEventOutbox(std::filesystem::path file, RemoteSyncDiagnosticsSink* diagnostics,
                      std::int64_t maxEvents, double maxAgeSeconds, const platform::WallClock& clock,
                      platform::LogSink* logSink = nullptr, Durability durability = {});

    // The ordered stop: the snapshot is rewritten when this outbox changed anything since it was
    // last rewritten, so everything is on disk.
    ~VantorEventOutbox();

    VantorEventOutbox(const VantorEventOutbox&) = delete;
    VantorEventOutbox& operator=(const VantorEventOutbox&) = delete;

    // Appends one event with a new id and the next sequence number (text details cut to 512
    // characters), notes it as the account's latest of its kind, drops what is over the bounds,
    // writes the file and reports the event and any drops. Returns the new event id.
    std::string record(std::string_view kind, std::string_view platformAccountId, contracts::Timestamp occurredAt,
                       VantorEventDetails details, std::optional<std::string> causeEventId = std::nullopt);

    // The id of the latest event of any of `kinds` for the account (highest sequence; the earlier
    // kind in the list wins a tie), or none.
    std::optional<std::string> latestEventId(std::string_view platformAccountId,
                                             std::span<const std::string_view> kinds) const;

    // Forgets the latest event of `kind` for the account, so the next one starts a new chain.
    void forgetLatest(std::string_view platformAccountId, std::string_view kind);

    // Stores `current` as the edges of `scope` and returns those stored before (empty when none).
    // An unchanged map writes nothing. When more than 4096 edges are stored afterwards, only this
    // scope's are kept.
    std::map<std::string, std::string> swapEdges(std::string_view scope, const std::map<std::string, std::string>& current);

    // Drops what is over the bounds, then hands out the oldest events (at most 200) with the count
    // of unreported drops, or none when the queue is empty. The events stay queued until marked.
    std::optional<VantorEventBatch> nextBatch();

    // The service took the batch: its events leave the queue and its drop count is settled.
    void markAccepted(const VantorEventBatch& batch);
    // The service refused the batch for good: its events leave the queue; the drop count stays.
    void markRefused(const VantorEventBatch& batch);

    std::vector<VantorEvent> pendingEvents() const;
    std::int64_t pendingDroppedCount() const;

    using Document = VantorEventOutboxDocument::Document;

    // The whole state in memory: what the snapshot and journal give back after a restart.
    Document document() const;

    // True while a change was written to the journal but not yet forced to disk.
    bool hasUnsyncedChanges() const;

private:
    using Change = VantorEventOutboxDocument::Change;

    struct Dropped {
        std::int64_t expired = 0;
        std::int64_t full = 0;
    };

    // The following run with mutex_ held.
    void load();
    Document freshDocument() const;
    Dropped dropOverBound(Change& change);
    void remove(const VantorEventBatch& batch, Change& change);
    void commit(const Change& change);
    void compact();
    void fail(const std::string& description);
    std::vector<VantorEventOutboxDroppedRecord> droppedRecords(const Dropped& dropped) const;

    void writeDropped(const std::vector<VantorEventOutboxDroppedRecord>& records) const;
    void syncLoop(std::stop_token stop);
    void syncJournal();

    const std::filesystem::path file_;
    RemoteSyncDiagnosticsSink* const diagnostics_;
    const std::int64_t maxEvents_;
    const double maxAgeSeconds_;
    const platform::WallClock& clock_;
    const platform::Logger logger_;
    const std::uintmax_t compactionMinimumBytes_;
    platform::SystemSleeper ownSleeper_;
    platform::Sleeper& sleeper_;

    mutable std::mutex mutex_;  // guards all below; diagnostics are written after it is released
    std::condition_variable_any changeWritten_;
    Document document_;
    // No queued event was recorded before this (it may be earlier than the oldest): while it is
    // within the age bound, the age check need not look at every event.
    contracts::Timestamp earliestRecordedBound_{};
    VantorEventJournal journal_;
    std::uintmax_t snapshotBytes_ = 0;
    bool compactionDue_ = true;            // the next change rewrites the snapshot
    bool changedSinceCompaction_ = false;  // this outbox has changes the snapshot lacks
    std::uint64_t linesWritten_ = 0;
    std::uint64_t linesSynced_ = 0;

    std::jthread syncer_;  // last: it starts once everything above is set
};

}  // namespace norvale::daemon
