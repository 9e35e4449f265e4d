#pragma once
// The service's documents for a child's request for more time: what the client posts, and the
// part of the answer it reads.

#include <cstdint>
#include <string>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// The body of POST "v1/devices/{device}/requests" (snake_case keys on the wire).
struct RemoteCreateChildRequestBody {
    std::string childId{};
    std::string requestKind = "more_time";
    std::string targetKind{};    // "device" or "global"
    std::string trackingKey{};
    std::int64_t requestedMinutes = 0;

    bool operator==(const RemoteCreateChildRequestBody&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteCreateChildRequestBody;
        return record<R>(required("childId", &R::childId), required("requestKind", &R::requestKind),
                         required("targetKind", &R::targetKind), required("trackingKey", &R::trackingKey),
                         required("requestedMinutes", &R::requestedMinutes));
    }
};

// The service's answer to a filed request: its id; other members are ignored.
struct RemoteCreatedChildRequest {
    std::string id{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteCreatedChildRequest;
        return record<R>(required("id", &R::id));
    }
};

}  // namespace norvale::daemon
