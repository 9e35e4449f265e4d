#include "settings/remote_sync_options.hpp"

#include <gtest/gtest.h>

#include "settings/partial_json_configuration.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;

TEST(RemoteSyncOptions, WritesAllKeysWithTheirDefaultsAndReadsThemBack) {
    const auto json = encodeSettings(RemoteSyncOptions{});
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, Json::parse(R"({
        "enabled": false, "baseUrl": "", "deviceId": "", "accessToken": "",
        "policyPollIntervalSeconds": 300, "commandPollIntervalSeconds": 60, "usageUploadIntervalSeconds": 300,
        "commandFetchLimit": 50, "requestTimeoutSeconds": 30, "enrollmentCode": "", "enrollmentAccountEmail": "",
        "enrollmentDeviceName": "", "enrollmentMachineName": "", "enrollmentPublicKeyPem": "",
        "enrollmentChildWindowsSids": [], "selfDeprovisionOnServerDeletion": true,
        "localAccountScanIntervalSeconds": 3600, "localAccountReportHeartbeatHours": 24,
        "vantorReportIntervalSeconds": 900, "observationUploadIntervalSeconds": 300,
        "maxObservationsPerUpload": 200, "idleHeartbeatIntervalSeconds": 600})"));

    const auto back = decodeSettings<RemoteSyncOptions>(*json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, RemoteSyncOptions{});
}

TEST(RemoteSyncOptions, ReadingAnObjectWithoutAnyOneKeyFails) {
    const Json all = *encodeSettings(RemoteSyncOptions{});
    for (const auto& [key, value] : all.items()) {
        Json json = all;
        json.erase(key);
        const auto read = decodeSettings<RemoteSyncOptions>(json);
        ASSERT_FALSE(read.has_value()) << key;
        EXPECT_EQ(read.error().path, key);
    }
}

TEST(RemoteSyncOptions, ASectionNamesOnlyTheKeysItChanges) {
    const auto merged = PartialJSONConfiguration::merge(
        RemoteSyncOptions{},
        Json::parse(R"({"enabled": true, "commandFetchLimit": 500, "unknown": "x"})").get<Json::object_t>());
    ASSERT_TRUE(merged.has_value());
    RemoteSyncOptions expected;
    expected.enabled = true;
    expected.commandFetchLimit = 500;  // kept as written; the poll bounds it
    EXPECT_EQ(*merged, expected);
}

TEST(RemoteSyncOptions, AValueOfTheWrongTypeFailsTheWholeSection) {
    const auto merged = PartialJSONConfiguration::merge(
        RemoteSyncOptions{}, Json::parse(R"({"enabled": true, "commandFetchLimit": "50"})").get<Json::object_t>());
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().code, "wrong_type");
    EXPECT_EQ(merged.error().message, R"("commandFetchLimit" holds a string, expected an integer)");
}

}  // namespace
}  // namespace norvale::daemon
