#include "policy_host/snapshot_usage_editor.hpp"

#include <algorithm>

#include "norvale/contracts/coding/document.hpp"
#include "policy_host/snapshot_json.hpp"

namespace norvale::daemon::SnapshotUsageEditor {

using SnapshotJson::Json;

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

    Json buckets = SnapshotJson::listOfObjects(*document, "usage_buckets");
    const std::int64_t seconds = std::max<std::int64_t>(foregroundSeconds, 0);

    const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const Json& entry) {
        return SnapshotJson::textMatches(entry, "subject_platform_id", subjectPlatformId) &&
               SnapshotJson::textMatches(entry, "tracking_key", trackingKey) &&
               SnapshotJson::textMatches(entry, "usage_date", usageDate);
    });
    if (bucket != buckets.end()) {
        Json usage = bucket->contains("usage") && (*bucket)["usage"].is_object() ? (*bucket)["usage"] : Json::object();
        usage["foreground_seconds"] = seconds;
        usage["background_seconds"] = 0;
        usage["idle_seconds"] = 0;
        if (!usage.contains("locked_seconds")) usage["locked_seconds"] = 0;
        (*bucket)["usage"] = std::move(usage);
    } else {
        buckets.push_back(Json{{"subject_platform_id", subjectPlatformId},
                               {"tracking_key", trackingKey},
                               {"usage_date", usageDate},
                               {"usage",
                                {{"foreground_seconds", seconds},
                                 {"background_seconds", 0},
                                 {"idle_seconds", 0},
                                 {"locked_seconds", 0}}}});
    }
    (*document)["usage_buckets"] = std::move(buckets);
    return contracts::coding::dumpCompact(*document);
}

}  // namespace norvale::daemon::SnapshotUsageEditor
