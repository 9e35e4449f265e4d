#pragma once
// The payloads of the diagnostic events that the guidance, time-request and decision relays
// write. Every field is always written: an absent value stands in the line as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/nullable.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// A child's answer to a guidance message, accepted or refused, and what became of it.
struct CompanionGuidanceResponseRecord {
    static constexpr std::string_view event = "companion_guidance_response";

    std::string userSid{};
    std::string messageId{};          // the stored message's id; for a refusal the answer's trimmed id
    NullableText commandId{};         // null for a refusal
    std::string action{};             // trimmed, lower case
    NullableText selectedResponse{};  // the trimmed reply, null when empty
    std::string ackStatus{};          // "refused" or the acknowledgement's status
    NullableInteger statusCode{};
    NullableText reason{};
    bool keptForRetry = false;        // the message went back on the child's list

    static constexpr auto describe() {
        using R = CompanionGuidanceResponseRecord;
        using namespace contracts::coding;
        return record<R>(required("userSid", &R::userSid), required("messageId", &R::messageId),
                         defaulted("commandId", &R::commandId), required("action", &R::action),
                         defaulted("selectedResponse", &R::selectedResponse), required("ackStatus", &R::ackStatus),
                         defaulted("statusCode", &R::statusCode), defaulted("reason", &R::reason),
                         required("keptForRetry", &R::keptForRetry));
    }
};

// A child's request for more time and how far it got.
struct ScreenTimeRequestRecord {
    static constexpr std::string_view event = "screen_time_request";

    std::string userSid{};                     // as received, not trimmed
    std::string trackingKey{};                 // normalised
    NullableText targetKind{};                 // "device", "global", null for another key
    std::int64_t requestedMinutes = 0;         // after the default
    NullableText clientRequestId{};            // trimmed; null when absent or empty
    std::string outcome{};
    bool granted = false;                      // the relay never grants time itself
    NullableFlag remoteEnabled{};              // null unless the submission was reached
    bool relayed = false;                      // the submission was attempted
    bool sent = false;                         // the service created the request
    NullableInteger statusCode{};
    NullableText requestId{};
    NullableText childId{};
    NullableText inFlightClientRequestId{};    // "already_in_flight": the request under way
    NullableText reason{};
    NullableText preAskUsageUpload{};          // "completed", "failed", "timed_out"; null when not tried
    std::int64_t elapsedMs = 0;

    static constexpr auto describe() {
        using R = ScreenTimeRequestRecord;
        using namespace contracts::coding;
        return record<R>(
            required("userSid", &R::userSid), required("trackingKey", &R::trackingKey),
            defaulted("targetKind", &R::targetKind), required("requestedMinutes", &R::requestedMinutes),
            defaulted("clientRequestId", &R::clientRequestId), required("outcome", &R::outcome),
            required("granted", &R::granted), defaulted("remoteEnabled", &R::remoteEnabled),
            required("relayed", &R::relayed), required("sent", &R::sent), defaulted("statusCode", &R::statusCode),
            defaulted("requestId", &R::requestId), defaulted("childId", &R::childId),
            defaulted("inFlightClientRequestId", &R::inFlightClientRequestId), defaulted("reason", &R::reason),
            defaulted("preAskUsageUpload", &R::preAskUsageUpload), required("elapsedMs", &R::elapsedMs));
    }
};

// A parent's decision that had not been seen before, and whom it reached.
struct ScreenTimeRequestDecidedRecord {
    static constexpr std::string_view event = "screen_time_request_decided";

    std::string requestId{};
    std::string childId{};
    std::string status{};                  // as received
    contracts::Timestamp decidedAt{};
    std::int64_t requestedMinutes = 0;
    std::string trackingKey{};
    std::vector<std::string> userSids{};   // the accounts notified
    std::string outcome{};                 // "delivered", "no_bound_account" or "unknown_status"

    static constexpr auto describe() {
        using R = ScreenTimeRequestDecidedRecord;
        using namespace contracts::coding;
        return record<R>(required("requestId", &R::requestId), required("childId", &R::childId),
                         required("status", &R::status), required("decidedAt", &R::decidedAt),
                         required("requestedMinutes", &R::requestedMinutes), required("trackingKey", &R::trackingKey),
                         required("userSids", &R::userSids), required("outcome", &R::outcome));
    }
};

}  // namespace norvale::daemon
