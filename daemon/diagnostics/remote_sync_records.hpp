#pragma once
// The payloads that the cloud-sync diagnostics operations build from their arguments (see
// RemoteSyncDiagnosticsSink). Field names become the log's snake_case keys; an absent optional is
// left out, except `served` of ApiVersionMismatchRecord, which is written as null. The service host
// and the pairing command also build LocalWipeRecord and RemoteEnrollmentRecord themselves for
// their direct writes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nullable.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// "remote_command_apply"
struct RemoteCommandApplyRecord {
    std::string commandType{};
    std::string commandId{};
    std::string result{};
    std::string message{};
    std::map<std::string, std::string> details{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteCommandApplyRecord;
        return record<R>(required("commandType", &R::commandType), required("commandId", &R::commandId),
                         required("result", &R::result), required("message", &R::message),
                         required("details", &R::details));
    }
};

// "remote_token_refresh"
struct RemoteTokenRefreshRecord {
    std::string status{};
    std::string deviceId{};
    std::optional<bool> keyRotated{};
    std::optional<std::int64_t> statusCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteTokenRefreshRecord;
        return record<R>(required("status", &R::status), required("deviceId", &R::deviceId),
                         optional("keyRotated", &R::keyRotated), optional("statusCode", &R::statusCode));
    }
};

// "remote_enrollment"
struct RemoteEnrollmentRecord {
    std::string status{};
    std::optional<std::string> deviceId{};
    std::optional<std::int64_t> childCount{};
    std::optional<std::string> enrollmentMethod{};
    std::optional<bool> hasPublicKey{};
    std::optional<std::int64_t> statusCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteEnrollmentRecord;
        return record<R>(required("status", &R::status), optional("deviceId", &R::deviceId),
                         optional("childCount", &R::childCount), optional("enrollmentMethod", &R::enrollmentMethod),
                         optional("hasPublicKey", &R::hasPublicKey), optional("statusCode", &R::statusCode));
    }
};

// "remote_usage_upload"
struct RemoteUsageUploadRecord {
    std::string status{};
    std::optional<std::string> subjectPlatformId{};
    std::string usageDate{};
    std::optional<std::int64_t> targetCount{};
    std::optional<std::int64_t> statusCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteUsageUploadRecord;
        return record<R>(required("status", &R::status), optional("subjectPlatformId", &R::subjectPlatformId),
                         required("usageDate", &R::usageDate), optional("targetCount", &R::targetCount),
                         optional("statusCode", &R::statusCode));
    }
};

// "remote_policy_refresh"
struct RemotePolicyRefreshRecord {
    std::string status{};
    std::optional<std::int64_t> knownRevision{};
    std::optional<std::int64_t> policyRevision{};
    std::optional<std::int64_t> statusCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemotePolicyRefreshRecord;
        return record<R>(required("status", &R::status), optional("knownRevision", &R::knownRevision),
                         optional("policyRevision", &R::policyRevision), optional("statusCode", &R::statusCode));
    }
};

// "remote_sync_check"
struct RemoteSyncCheckRecord {
    std::string status{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::int64_t> policyRevision{};
    std::optional<std::int64_t> knownPolicyRevision{};
    std::optional<bool> policyChanged{};
    std::optional<bool> commandsPending{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteSyncCheckRecord;
        return record<R>(required("status", &R::status), optional("statusCode", &R::statusCode),
                         optional("policyRevision", &R::policyRevision),
                         optional("knownPolicyRevision", &R::knownPolicyRevision),
                         optional("policyChanged", &R::policyChanged), optional("commandsPending", &R::commandsPending));
    }
};

// "remote_guidance_received"
struct RemoteGuidanceReceivedRecord {
    std::string commandId{};
    std::string messageId{};
    std::string subjectPlatformId{};
    std::string category{};
    std::string title{};
    std::int64_t suggestedActionCount = 0;
    bool urgent = false;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteGuidanceReceivedRecord;
        return record<R>(required("commandId", &R::commandId), required("messageId", &R::messageId),
                         required("subjectPlatformId", &R::subjectPlatformId), required("category", &R::category),
                         required("title", &R::title), required("suggestedActionCount", &R::suggestedActionCount),
                         required("urgent", &R::urgent));
    }
};

// "vantor_report_upload"
struct VantorReportUploadRecord {
    std::string status{};
    std::string reportId{};
    std::string overallHealth{};
    std::string systemIntegrityProtection{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::string> reason{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorReportUploadRecord;
        return record<R>(required("status", &R::status), required("reportId", &R::reportId),
                         required("overallHealth", &R::overallHealth),
                         required("systemIntegrityProtection", &R::systemIntegrityProtection),
                         optional("statusCode", &R::statusCode), optional("reason", &R::reason));
    }
};

// "remote_web_observation_upload"
struct RemoteWebObservationUploadRecord {
    std::string status{};
    std::optional<std::string> reason{};
    std::optional<std::string> subjectPlatformId{};
    std::optional<std::int64_t> visitCount{};
    std::optional<std::vector<std::string>> hosts{};  // a present empty list is written as []
    std::optional<std::int64_t> received{};
    std::optional<std::int64_t> upserted{};
    std::optional<std::int64_t> statusCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteWebObservationUploadRecord;
        return record<R>(required("status", &R::status), optional("reason", &R::reason),
                         optional("subjectPlatformId", &R::subjectPlatformId), optional("visitCount", &R::visitCount),
                         optional("hosts", &R::hosts), optional("received", &R::received),
                         optional("upserted", &R::upserted), optional("statusCode", &R::statusCode));
    }
};

// "remote_web_observation_upload_summary"
struct RemoteWebObservationUploadSummaryRecord {
    std::string status{};
    std::int64_t uploadedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t visitCount = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteWebObservationUploadSummaryRecord;
        return record<R>(required("status", &R::status), required("uploadedCount", &R::uploadedCount),
                         required("failedCount", &R::failedCount), required("visitCount", &R::visitCount));
    }
};

// "remote_observation_upload"
struct RemoteObservationUploadRecord {
    std::string status{};
    std::optional<std::string> subjectPlatformId{};
    std::optional<std::int64_t> observationCount{};
    std::optional<std::int64_t> received{};
    std::optional<std::int64_t> upserted{};
    std::optional<std::int64_t> statusCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteObservationUploadRecord;
        return record<R>(required("status", &R::status), optional("subjectPlatformId", &R::subjectPlatformId),
                         optional("observationCount", &R::observationCount), optional("received", &R::received),
                         optional("upserted", &R::upserted), optional("statusCode", &R::statusCode));
    }
};

// "api_version_mismatch": a copy of the API-version gate's report.
struct ApiVersionMismatchRecord {
    std::string requested{};
    NullableText served{};  // null when the answer carried no version
    std::string method{};
    std::string path{};
    std::int64_t status = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ApiVersionMismatchRecord;
        return record<R>(required("requested", &R::requested), defaulted("served", &R::served),
                         required("method", &R::method), required("path", &R::path), required("status", &R::status));
    }
};

// "local_wipe"
struct LocalWipeRecord {
    std::string status{};
    std::string trigger{};
    std::string deviceId{};
    std::optional<std::string> commandId{};
    std::optional<std::string> error{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = LocalWipeRecord;
        return record<R>(required("status", &R::status), required("trigger", &R::trigger),
                         required("deviceId", &R::deviceId), optional("commandId", &R::commandId),
                         optional("error", &R::error));
    }
};

}  // namespace norvale::daemon
