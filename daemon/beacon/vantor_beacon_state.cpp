#include "beacon/vantor_beacon_state.hpp"

#include <limits>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::KeyForm;
using contracts::coding::Style;

constexpr Style fileStyle{.keys = KeyForm::fieldName, .timestampFractionDigits = 0, .timestampsOnlyAsWritten = true};
constexpr std::size_t maxFileBytes = 64 * 1024;
// Root's alone, like the rest of the state directory.
constexpr mode_t fileMode = 0600;
constexpr mode_t directoryMode = 0700;

}  // namespace

std::filesystem::path VantorBeaconState::defaultURL(const std::filesystem::path& dataRoot) {
    return dataRoot / "state/vantor-beacon-state.json";
}

bool VantorBeaconState::shouldSendStart(std::int64_t start) {
    if (start <= 5) return true;
    int zeros = 0;
    while (start % 10 == 0) {
        start /= 10;
        ++zeros;
    }
    return zeros >= 1 && (start == 1 || start == 2 || start == 5);
}

VantorBeaconState::VantorBeaconState(std::filesystem::path url) : url_(std::move(url)) {}

std::optional<VantorBeaconState::Record> VantorBeaconState::read() const {
    const auto text = platform::readWholeFile(url_, maxFileBytes);
    if (!text) return std::nullopt;
    auto record = contracts::coding::Decoder(fileStyle).decode<Record>(*text);
    if (!record) return std::nullopt;
    return *record;
}

void VantorBeaconState::write(const Record& record) const {
    const auto text = contracts::coding::Encoder(fileStyle).encode(record);
    if (!text) return;
    if (!platform::createDirectoryTree(url_.parent_path(), directoryMode, platform::ExistingFolders::ownedByUs)) return;
    (void)platform::writeWholeFileAtomically(url_, *text, fileMode);
}

VantorBeaconState::StartOutcome VantorBeaconState::recordStart(std::int64_t bootId, contracts::Timestamp now) {
    std::lock_guard guard(lock_);
    const std::optional<Record> previous = read();

    StartOutcome outcome;
    if (previous) {
        const bool sameBoot = previous->bootId == bootId;
        const std::int64_t counted = previous->starts == std::numeric_limits<std::int64_t>::max()
                                         ? previous->starts
                                         : previous->starts + 1;
        outcome.startsSinceBoot = sameBoot ? counted : 1;
        // A run that ended by power loss in an earlier boot still counts as unclean.
        outcome.uncleanPrevious = !previous->cleanStop;
        outcome.previousStart = previous->lastStart;
        outcome.watchdogStallSeconds = previous->watchdogStallSeconds;
    }
    outcome.shouldSend = shouldSendStart(outcome.startsSinceBoot);

    write(Record{.bootId = bootId,
                 .starts = outcome.startsSinceBoot,
                 .cleanStop = false,
                 .lastStart = now,
                 .lastHeartbeat = previous ? previous->lastHeartbeat : std::nullopt,
                 .watchdogStallSeconds = std::nullopt});
    return outcome;
}

void VantorBeaconState::markCleanStop() {
    std::lock_guard guard(lock_);
    auto record = read();
    if (!record) return;
    record->cleanStop = true;
    write(*record);
}

void VantorBeaconState::markWatchdogExit(std::int64_t stallSeconds) {
    std::lock_guard guard(lock_);
    auto record = read();
    if (!record) return;
    record->watchdogStallSeconds = stallSeconds;
    write(*record);
}

bool VantorBeaconState::heartbeatDue(contracts::Timestamp now) {
    std::lock_guard guard(lock_);
    const auto record = read();
    if (!record || !record->lastHeartbeat) return true;
    const contracts::Timestamp last = *record->lastHeartbeat;
    return now < last || now - last >= heartbeatInterval;
}

void VantorBeaconState::recordHeartbeat(contracts::Timestamp now) {
    std::lock_guard guard(lock_);
    auto record = read();
    if (!record) return;
    record->lastHeartbeat = now;
    write(*record);
}

}  // namespace norvale::daemon
