#pragma once
// The web observation upload's wire form: one request per child with its most recently seen web
// hosts, and the service's counts in answer. Keys on the wire are the snake_case forms of the field
// names; an absent optional field is left out, never null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/web_visit_observation_store.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// One host a child visited. "blocked" is sent only as true.
struct RemoteWebVisitItem {
    std::string host;
    std::string registrableDomain;
    std::optional<std::string> firstObservedAt;
    std::optional<std::string> lastObservedAt;
    std::int64_t visitCount = 0;
    std::optional<bool> blocked;

    bool operator==(const RemoteWebVisitItem&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteWebVisitItem;
        return record<R>(required("host", &R::host), required("registrableDomain", &R::registrableDomain),
                         optional("firstObservedAt", &R::firstObservedAt),
                         optional("lastObservedAt", &R::lastObservedAt), required("visitCount", &R::visitCount),
                         optional("blocked", &R::blocked));
    }
};

// The request body: one child's hosts, most recently seen first.
struct RemoteWebVisitBatchRequest {
    std::int64_t schemaVersion = 1;
    std::string childPlatformId;
    std::string generatedAt;
    std::vector<RemoteWebVisitItem> visits{};

    bool operator==(const RemoteWebVisitBatchRequest&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteWebVisitBatchRequest;
        return record<R>(required("schemaVersion", &R::schemaVersion), required("childPlatformId", &R::childPlatformId),
                         required("generatedAt", &R::generatedAt), required("visits", &R::visits));
    }
};

// The service's answer to a batch; every key may be missing, and the counts are only reported.
struct RemoteWebVisitIngestResponse {
    std::optional<bool> accepted;
    std::optional<std::int64_t> received;
    std::optional<std::int64_t> upserted;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteWebVisitIngestResponse;
        return record<R>(optional("accepted", &R::accepted), optional("received", &R::received),
                         optional("upserted", &R::upserted));
    }
};

namespace RemoteWebObservationMapper {

// "2026-06-02T07:00:00Z": UTC, whole seconds.
std::string formatUtc(contracts::Timestamp instant);

// The batch of `subjectPlatformId` (unchanged): the first `maxItems` observations in the order
// given, none when `maxItems` is below 1.
RemoteWebVisitBatchRequest buildBatch(std::string_view subjectPlatformId, contracts::Timestamp generatedAtUtc,
                                      const std::vector<PendingWebVisitObservation>& observations,
                                      std::int64_t maxItems);

}  // namespace RemoteWebObservationMapper

}  // namespace norvale::daemon
