// The coordinator's handling of the extension's liveness beats: the beat is recorded in the
// liveness store, and its edges (first sight of a child's browser, a beat after a silence) become
// beacons and diagnostic events.
#include <cstdint>
#include <optional>
#include <string>

#include "norvale/contracts/unicode_text.hpp"
#include "settings/monitoring_bounds.hpp"
#include "web_filter/lumisk_beacon_codes.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace norvale::daemon {

void LumiskCoordinator::handleLumiskLiveness(std::string_view subjectPlatformId,
                                             const std::set<std::string>& childSubjects,
                                             const contracts::CompanionLumiskLiveness& liveness,
                                             contracts::Timestamp receivedAtUtc) {
    const std::string browser = normalizedName(liveness.browser);
    // The subject must match a watched child exactly: the caller's uid is never trimmed into one.
    if (subjectPlatformId.empty() || browser.empty() || !childSubjects.contains(std::string(subjectPlatformId))) {
        return;
    }

    const std::int64_t graceSeconds = MonitoringBounds::lumiskLivenessGraceSeconds(dependencies_.options);
    std::optional<double> gap;
    LumiskLivenessEdge edge = LumiskLivenessEdge::none;
    if (LumiskLivenessStore* store = dependencies_.livenessStore) {
        // Two separate store calls: another beat of the pair may come in between, which only
        // makes this gap a little long.
        gap = store->secondsSinceLastBeat(subjectPlatformId, browser);
        edge = store->recordBeat(subjectPlatformId, browser, liveness.extensionVersion, receivedAtUtc,
                                 static_cast<double>(graceSeconds));
    }

    const LumiskLivenessEdgeRecord record{.subjectPlatformId = std::string(subjectPlatformId),
                                          .browser = browser,
                                          .kind = liveness.kind,
                                          .extensionVersion = liveness.extensionVersion,
                                          .graceSeconds = graceSeconds,
                                          .occurredAtUtc = receivedAtUtc};
    if (contracts::UnicodeText::lowercased(liveness.kind) == "hello") {
        dependencies_.diagnostics->write(LumiskDiagnosticEvent::extensionHello, record);
    }
    switch (edge) {
        case LumiskLivenessEdge::none: return;
        case LumiskLivenessEdge::armed:
            if (dependencies_.beacons != nullptr) {
                dependencies_.beacons->send(LumiskBeacons::armed(browser, liveness.extensionVersion),
                                            LumiskBeacons::armedCapKey(browser));
            }
            dependencies_.diagnostics->write(LumiskDiagnosticEvent::extensionArmed, record);
            return;
        case LumiskLivenessEdge::recovered:
            if (dependencies_.beacons != nullptr) {
                dependencies_.beacons->send(LumiskBeacons::recovered(browser, gap, liveness.extensionVersion),
                                            LumiskBeacons::recoveredCapKey(browser));
            }
            dependencies_.diagnostics->write(LumiskDiagnosticEvent::extensionRecovered, record);
            return;
    }
}

}  // namespace norvale::daemon
