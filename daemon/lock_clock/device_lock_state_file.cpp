#include "lock_clock/device_lock_state_file.hpp"

#include <optional>
#include <vector>

#include "state/state_file.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon::DeviceLockStateFile {
namespace {

namespace coding = contracts::coding;

constexpr coding::Style style{.keys = coding::KeyForm::snakeCase,
                              .timestampFractionDigits = 0,
                              .readsFractionalSeconds = false,
                              .layout = coding::TextLayout::pretty,
                              .escapesSlashes = true};

// One element of "subjects". The phase stays a text here so that an unknown one drops only its
// element; the keys after "lock_at_utc" may be missing and then take the defaults of a new cycle.
struct PersistedSubjectState {
    std::string userSid{};
    std::string usageDate{};
    std::string phase{};
    std::int64_t unlockCount = 0;
    std::int64_t generation = 0;
    contracts::Timestamp lockAtUtc{};
    std::string trackingKey{};
    std::string displayName{};
    bool lockObserved = false;
    std::string lockReasonCode{};
    std::optional<std::string> lastVantorEventId{};

    static constexpr auto describe() {
        using namespace coding;
        using R = PersistedSubjectState;
        return record<R>(
            required("userSid", &R::userSid), required("usageDate", &R::usageDate), required("phase", &R::phase),
            required("unlockCount", &R::unlockCount), required("generation", &R::generation),
            required("lockAtUtc", &R::lockAtUtc),
            defaulted("trackingKey", &R::trackingKey,
                      [] { return std::string(DeviceLockSubjectState::defaultTrackingKey); }),
            defaulted("displayName", &R::displayName,
                      [] { return std::string(DeviceLockSubjectState::defaultDisplayName); }),
            defaulted("lockObserved", &R::lockObserved),
            defaulted("lockReasonCode", &R::lockReasonCode,
                      [] { return std::string(DeviceLockSubjectState::defaultLockReasonCode); }),
            optional("lastVantorEventId", &R::lastVantorEventId));
    }
};

struct PersistedStateDocument {
    std::vector<PersistedSubjectState> subjects{};

    static constexpr auto describe() {
        using namespace coding;
        using R = PersistedStateDocument;
        return record<R>(required("subjects", &R::subjects));
    }
};

}  // namespace

std::string encode(const States& states) {
    PersistedStateDocument document;
    for (const auto& [subject, state] : states) {
        document.subjects.push_back({subject, state.usageDate, std::string(phaseName(state.phase)), state.unlockCount,
                                     state.generation, state.lockAtUtc, state.trackingKey, state.displayName,
                                     state.lockObserved, state.lockReasonCode, state.lastVantorEventId});
    }
    // Only a real number that is not finite fails to encode, and the document holds none.
    return coding::Encoder(style).encode(document).value_or(std::string());
}

std::expected<States, std::string> decode(std::string_view text) {
    auto document = coding::Decoder(style).decode<PersistedStateDocument>(text);
    if (!document) return std::unexpected(std::move(document.error().message));
    States states;
    for (auto& element : document->subjects) {
        const auto phase = phaseFromName(element.phase);
        if (!phase) continue;
        states[element.userSid] = DeviceLockSubjectState{
            .usageDate = std::move(element.usageDate),
            .phase = *phase,
            .unlockCount = element.unlockCount,
            .generation = element.generation,
            .lockAtUtc = element.lockAtUtc,
            .trackingKey = std::move(element.trackingKey),
            .displayName = std::move(element.displayName),
            .lockObserved = element.lockObserved,
            .lockReasonCode = std::move(element.lockReasonCode),
            .lastVantorEventId = std::move(element.lastVantorEventId),
        };
    }
    return states;
}

States load(const std::filesystem::path& file, const platform::Logger& logger) {
    auto contents = readStateFile(file);
    if (!contents) {
        logger.debug("Failed to load device-lock-state: " + contents.error().message);
        return {};
    }
    if (!*contents) return {};
    auto states = decode(**contents);
    if (!states) {
        logger.debug("Failed to load device-lock-state: " + states.error());
        return {};
    }
    return std::move(*states);
}

void write(const std::filesystem::path& file, const States& states, const platform::Logger& logger) {
    if (auto written = writeStateFile(file, encode(states)); !written) {
        logger.debug("device-lock-state write failed: " + written.error().message);
    }
}

}  // namespace norvale::daemon::DeviceLockStateFile
