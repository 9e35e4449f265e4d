#include "lock_clock/clock_state_store.hpp"

#include "state/state_file.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

struct PersistedClockState {
    contracts::Timestamp trustedHighWaterUtc{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = PersistedClockState;
        return record<R>(required("trustedHighWaterUtc", &R::trustedHighWaterUtc));
    }
};

// Whole seconds with "Z", and only that form reads back.
constexpr contracts::coding::Style fileStyle{.keys = contracts::coding::KeyForm::snakeCase,
                                             .timestampFractionDigits = 0,
                                             .readsFractionalSeconds = false,
                                             .layout = contracts::coding::TextLayout::compact,
                                             .escapesSlashes = false,
                                             .timestampsOnlyAsWritten = true};

}  // namespace

std::optional<contracts::Timestamp> ClockStateStore::load() {
    std::lock_guard lock(mutex_);
    const auto text = readStateFile(stateFilePath_);
    if (!text || !*text) return std::nullopt;
    const auto state = contracts::coding::Decoder(fileStyle).decode<PersistedClockState>(**text);
    if (!state) return std::nullopt;
    return state->trustedHighWaterUtc;
}

std::expected<void, platform::FileError> ClockStateStore::save(contracts::Timestamp highWater) {
    std::lock_guard lock(mutex_);
    const auto text = contracts::coding::Encoder(fileStyle).encode(PersistedClockState{highWater});
    if (!text) return std::unexpected(platform::FileError{"write_failed", text.error().message});
    return writeStateFile(stateFilePath_, *text);
}

}  // namespace norvale::daemon
