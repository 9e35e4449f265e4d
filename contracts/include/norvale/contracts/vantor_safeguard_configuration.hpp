#pragma once
// The safeguards that the parent sets up on this machine: the record of the safeguards file
// "vantor-safeguards.json" and its JSON form. What each switch does belongs to the components that
// act on it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/time_zone.hpp"

namespace norvale::contracts {

// The web-monitoring levels of a child account.
namespace WebMonitoringLevel {
inline constexpr std::string_view off = "off";
inline constexpr std::string_view sites = "sites";
}  // namespace WebMonitoringLevel

// A new record has every safeguard on, cloud sync off and the time zone current at its creation.
struct VantorSafeguardConfiguration {
    static constexpr std::string_view defaultFileName = "vantor-safeguards.json";

    bool tamperProofingEnabled = true;
    bool childAdminPreventionEnabled = true;
    bool serviceAutoStartEnforcementEnabled = true;
    bool systemTimeSafeguardEnabled = true;
    std::string approvedTimeZoneId = platform::currentTimeZoneIdentifier();
    bool childProcessExecutionGuardEnabled = true;
    bool childUnknownPathExecutableBlockEnabled = true;
    bool childHighRiskExecutableBlockEnabled = true;
    bool remoteEnabled = false;
    std::string remoteApiBaseUrl{};
    std::string remoteParentEmail{};
    std::string remoteDeviceName{};
    std::string remoteDeviceId{};  // empty: not paired
    std::string enrollmentCode{};
    std::vector<std::string> watchedAccountUids{};  // decimal uids of the supervised children
    std::optional<std::map<std::string, std::string>> childWebMonitoring{};   // uid -> level, chosen here
    std::optional<std::map<std::string, std::string>> serverWebMonitoring{};  // uid -> level, from the service
    std::optional<bool> setupCompleted{};

    bool operator==(const VantorSafeguardConfiguration&) const = default;

    // "off" or "sites" for the child `uid`: this machine's choice when it made one ("off" only when
    // exactly "off"), else "off" when the service's entry is exactly "off", else "sites".
    std::string_view webMonitoringLevel(std::string_view uid) const;

    // Every key is required except the three optional ones, for which null means absent.
    static constexpr auto describe() {
        using R = VantorSafeguardConfiguration;
        using namespace coding;
        return record<R>(required("tamperProofingEnabled", &R::tamperProofingEnabled),
                         required("childAdminPreventionEnabled", &R::childAdminPreventionEnabled),
                         required("serviceAutoStartEnforcementEnabled", &R::serviceAutoStartEnforcementEnabled),
                         required("systemTimeSafeguardEnabled", &R::systemTimeSafeguardEnabled),
                         required("approvedTimeZoneId", &R::approvedTimeZoneId),
                         required("childProcessExecutionGuardEnabled", &R::childProcessExecutionGuardEnabled),
                         required("childUnknownPathExecutableBlockEnabled", &R::childUnknownPathExecutableBlockEnabled),
                         required("childHighRiskExecutableBlockEnabled", &R::childHighRiskExecutableBlockEnabled),
                         required("remoteEnabled", &R::remoteEnabled),
                         required("remoteApiBaseUrl", &R::remoteApiBaseUrl),
                         required("remoteParentEmail", &R::remoteParentEmail),
                         required("remoteDeviceName", &R::remoteDeviceName),
                         required("remoteDeviceId", &R::remoteDeviceId),
                         required("enrollmentCode", &R::enrollmentCode),
                         required("watchedAccountUids", &R::watchedAccountUids),
                         optional("childWebMonitoring", &R::childWebMonitoring),
                         optional("serverWebMonitoring", &R::serverWebMonitoring),
                         optional("setupCompleted", &R::setupCompleted));
    }
};

// The safeguards file's JSON: the fields' own names as keys, pretty-printed with sorted keys and
// "/" written as "\/".
namespace SafeguardCoding {
inline constexpr coding::Style style{coding::KeyForm::fieldName, 0, true, coding::TextLayout::pretty, true};
inline coding::Encoder makeEncoder() { return coding::Encoder(style); }
inline coding::Decoder makeDecoder() { return coding::Decoder(style); }
}  // namespace SafeguardCoding

}  // namespace norvale::contracts
