#pragma once
// The daemon's "RemoteSync" settings section: the cloud service's address, an optional fixed device
// session, the enrollment details, the request time-out, the sync intervals, two batch limits and
// the wipe-on-deletion switch.
//
// The record holds the values as the settings give them; the cloud client and the sync worker bound
// them where they read them. Built once at start-up (completed from the safeguards file) and copied
// into the client and the worker.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

struct RemoteSyncOptions {
    static constexpr std::string_view sectionName = "RemoteSync";

    bool enabled = false;    // taken from the safeguards file at start
    std::string baseUrl{};   // origin of the cloud service
    std::string deviceId{};  // with accessToken: a fixed device session
    std::string accessToken{};
    std::int64_t policyPollIntervalSeconds = 300;  // read by no component
    std::int64_t commandPollIntervalSeconds = 60;
    std::int64_t usageUploadIntervalSeconds = 300;
    std::int64_t commandFetchLimit = 50;
    std::int64_t requestTimeoutSeconds = 30;
    std::string enrollmentCode{};
    std::string enrollmentAccountEmail{};
    std::string enrollmentDeviceName{};
    std::string enrollmentMachineName{};  // the host name when the settings leave it empty
    std::string enrollmentPublicKeyPem{};
    std::vector<std::string> enrollmentChildWindowsSids{};  // decimal uids of the watched children
    bool selfDeprovisionOnServerDeletion = true;
    std::int64_t localAccountScanIntervalSeconds = 3600;
    std::int64_t localAccountReportHeartbeatHours = 24;
    std::int64_t vantorReportIntervalSeconds = 900;
    std::int64_t observationUploadIntervalSeconds = 300;
    std::int64_t maxObservationsPerUpload = 200;
    std::int64_t idleHeartbeatIntervalSeconds = 600;

    bool operator==(const RemoteSyncOptions&) const = default;

    static constexpr auto describe() {
        using R = RemoteSyncOptions;
        using contracts::coding::required;
        return contracts::coding::record<R>(
            required("enabled", &R::enabled), required("baseUrl", &R::baseUrl), required("deviceId", &R::deviceId),
            required("accessToken", &R::accessToken),
            required("policyPollIntervalSeconds", &R::policyPollIntervalSeconds),
            required("commandPollIntervalSeconds", &R::commandPollIntervalSeconds),
            required("usageUploadIntervalSeconds", &R::usageUploadIntervalSeconds),
            required("commandFetchLimit", &R::commandFetchLimit),
            required("requestTimeoutSeconds", &R::requestTimeoutSeconds),
            required("enrollmentCode", &R::enrollmentCode),
            required("enrollmentAccountEmail", &R::enrollmentAccountEmail),
            required("enrollmentDeviceName", &R::enrollmentDeviceName),
            required("enrollmentMachineName", &R::enrollmentMachineName),
            required("enrollmentPublicKeyPem", &R::enrollmentPublicKeyPem),
            required("enrollmentChildWindowsSids", &R::enrollmentChildWindowsSids),
            required("selfDeprovisionOnServerDeletion", &R::selfDeprovisionOnServerDeletion),
            required("localAccountScanIntervalSeconds", &R::localAccountScanIntervalSeconds),
            required("localAccountReportHeartbeatHours", &R::localAccountReportHeartbeatHours),
            required("vantorReportIntervalSeconds", &R::vantorReportIntervalSeconds),
            required("observationUploadIntervalSeconds", &R::observationUploadIntervalSeconds),
            required("maxObservationsPerUpload", &R::maxObservationsPerUpload),
            required("idleHeartbeatIntervalSeconds", &R::idleHeartbeatIntervalSeconds));
    }
};

}  // namespace norvale::daemon
