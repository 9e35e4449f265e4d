#pragma once
// The event outbox's journal: the file beside its snapshot that holds every change made since the
// snapshot was last rewritten, one line per change, so a change costs one short write instead of a
// rewrite of the whole queue.
//
// The first line names the snapshot the journal continues (a fingerprint of its bytes). A snapshot
// rewritten after the journal began therefore never gets the journal's changes a second time: the
// fingerprints differ and the journal is ignored. Lines are added with O_APPEND, each with one
// write; a line cut short by a crash has no line break and is ignored on reading.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "norvale/platform/append_file.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::daemon {

class VantorEventJournal {
public:
    // What reading found.
    struct Reading {
        bool continuesSnapshot = false;  // present, readable, and its first line names the snapshot
        bool complete = false;           // every line was taken and the file ends with a line break
        std::uintmax_t bytes = 0;        // the file's size
    };

    // Called for each whole change line in order; false stops the reading there.
    using LineReader = std::function<bool(std::string_view line)>;

    // A fingerprint of a snapshot's bytes (64-bit FNV-1a, 16 hex digits): it tells a journal that
    // continues this snapshot from one left over from an earlier one. Not a safeguard against tampering.
    static std::string fingerprint(std::string_view snapshot);

    // Reads the journal at `path` and hands its change lines to `onLine` when it continues the
    // snapshot with `snapshotFingerprint`; a file over `maxBytes` counts as unreadable.
    static Reading read(const std::filesystem::path& path, std::string_view snapshotFingerprint, std::size_t maxBytes,
                        const LineReader& onLine);

    explicit VantorEventJournal(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Starts the journal afresh after the snapshot with `snapshotFingerprint` was written: the file
    // is emptied (made with mode 0600 when missing), its first line written and both it and its
    // folder forced to disk.
    std::expected<void, std::string> begin(std::string_view snapshotFingerprint);

    // Goes on appending to the journal that was read whole; `bytes` is its size.
    std::expected<void, std::string> reopen(std::uintmax_t bytes);

    bool isOpen() const { return descriptor_ && descriptor_->valid(); }

    // Adds `line` and a line break with one write. After a failure the journal is closed: the part
    // of the line that may have reached the file makes it unfit to append to.
    std::expected<void, std::string> append(std::string_view line);

    void close() { descriptor_.reset(); }

    // The file's size as this journal wrote it.
    std::uintmax_t bytes() const { return bytes_; }

    // The open file, shared so that it can be forced to disk outside the outbox's lock (and stays
    // open for that even when a new journal begins meanwhile). Null when closed.
    std::shared_ptr<const platform::UniqueFd> descriptor() const { return descriptor_; }

    // Forces what was written to `descriptor` to disk.
    static std::expected<void, std::string> force(const platform::UniqueFd& descriptor);

private:
    std::expected<void, std::string> open(platform::AppendStart start);

    const std::filesystem::path path_;
    std::shared_ptr<platform::UniqueFd> descriptor_;
    std::uintmax_t bytes_ = 0;
};

}  // namespace norvale::daemon
