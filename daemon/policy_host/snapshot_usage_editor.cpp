#include "policy_host/snapshot_usage_editor.hpp"

#include <algorithm>

#include "norvale/contracts/coding/document.hpp"
#include "policy_host/snapshot_record.hpp"

namespace norvale::daemon::SnapshotUsageEditor {

using SnapshotRecord::Json;
namespace Bucket = SnapshotRecord::UsageBucket;
namespace Usage = SnapshotRecord::Usage;

std::expected<std::string, PolicyCoreError> setForegroundUsage(std::string_view snapshot,
                                                               std::string_view subjectPlatformId,
                                                               std::string_view trackingKey,
                                                               std::string_view usageDate,
                                                               std::int64_t foregroundSeconds) {
    auto document = contracts::coding::parseJson(snapshot);
    if (!document) return std::unexpected(PolicyCoreError::fromCoding(document.error()));
    if (!document->is_object()) {
        return std::unexpected(PolicyCoreError{.message = "Exported snapshot is not a JSON object.",
                                               .errorCode = std::string(PolicyCoreErrorCode::snapshotNotObject)});
    }

    Json buckets = SnapshotRecord::usageBuckets.read(*document);
    const std::int64_t seconds = std::max<std::int64_t>(foregroundSeconds, 0);

    const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const Json& entry) {
        return SnapshotRecord::subjectPlatformId.matches(entry, subjectPlatformId) &&
               Bucket::trackingKey.matches(entry, trackingKey) && Bucket::usageDate.matches(entry, usageDate);
    });
    Json usage = bucket != buckets.end() ? Bucket::usage.read(*bucket) : Json::object();
    Usage::foregroundSeconds.write(usage, seconds);
    Usage::backgroundSeconds.write(usage, 0);
    Usage::idleSeconds.write(usage, 0);
    if (!Usage::lockedSeconds.present(usage)) Usage::lockedSeconds.write(usage, 0);
    if (bucket != buckets.end()) {
        Bucket::usage.write(*bucket, std::move(usage));
    } else {
        Json added = Json::object();
        SnapshotRecord::subjectPlatformId.write(added, subjectPlatformId);
        Bucket::trackingKey.write(added, trackingKey);
        Bucket::usageDate.write(added, usageDate);
        Bucket::usage.write(added, std::move(usage));
        buckets.push_back(std::move(added));
    }
    SnapshotRecord::usageBuckets.write(*document, std::move(buckets));
    return contracts::coding::dumpCompact(*document);
}

}  // namespace norvale::daemon::SnapshotUsageEditor
