#pragma once
// Where the trusted clock keeps its high-water mark between runs of the daemon, so that it never
// restarts earlier than a time it already reached: one small JSON file,
// {"trusted_high_water_utc":"2025-03-01T08:15:30Z"}, in whole seconds.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>

#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {

class ClockStateStoring {
public:
    virtual ~ClockStateStoring() = default;
    // The saved mark, or none when there is no usable one. Never fails.
    virtual std::optional<contracts::Timestamp> load() = 0;
    // Stores `highWater`, or says why not; the previous saved mark then stays as it was.
    virtual std::expected<void, platform::FileError> save(contracts::Timestamp highWater) = 0;
};

class ClockStateStore final : public ClockStateStoring {
public:
    // Touches no file.
    explicit ClockStateStore(std::filesystem::path stateFilePath) : stateFilePath_(std::move(stateFilePath)) {}

    // None when the file is missing, unreadable, or anything but one object whose
    // "trusted_high_water_utc" is a UTC date-time in exactly the form save() writes.
    std::optional<contracts::Timestamp> load() override;

    // Writes the mark cut to whole seconds (file mode 0600), making the missing folders above it
    // (mode 0700); a reader sees the previous file or the new one, never a part.
    std::expected<void, platform::FileError> save(contracts::Timestamp highWater) override;

    const std::filesystem::path& stateFilePath() const { return stateFilePath_; }

private:
    const std::filesystem::path stateFilePath_;
    std::mutex mutex_;  // one load or save at a time
};

}  // namespace norvale::daemon
