#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "../../support/temporary_directory.hpp"
#include "cloud/events/remote_policy_override.hpp"
#include "cloud/events/remote_set_usage.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/testing/scoped_time_zone.hpp"
#include "policy_host/policy_bundle_installing.hpp"
#include "policy_host/policy_usage_setting.hpp"
#include "state/json_file_policy_store.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;

const Timestamp overrideNow = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(12);

const char* const overrideBundle =
    R"({"child_policy_sets":[{"compiled_app_rules":[{"tracking_key":"com.example.game"}],"subject_platform_id":"501"}]})";

const RemoteCommandEnvelope blockGame{
    .id = "cmd-7", .type = "block", .payload = RemoteCommandPayload{{"subject_platform_id", "501"}, {"app_key", "com.example.game"}}};

// Takes every bundle it is given, or refuses them all.
struct RecordingEngine final : PolicyBundleInstalling {
    std::vector<std::string> installed;
    bool refuse = false;
    std::expected<void, PolicyBundleInstallError> installPolicyBundle(std::string_view bundle) override {
        installed.emplace_back(bundle);
        if (refuse) return std::unexpected(PolicyBundleInstallError{"invalid_policy", "engine said no"});
        return {};
    }
};

// The real file store, whose saves can be made to fail.
struct FailingSaveStore final : RawPolicyBundleStore {
    RawPolicyBundleStore& inner;
    explicit FailingSaveStore(RawPolicyBundleStore& store) : inner(store) {}
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override { return inner.loadRawBundle(); }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view) override {
        return std::unexpected(platform::FileError{"no_space", "disk full"});
    }
};

struct PolicyOverrideOnDevice : ::testing::Test {
    testing::TemporaryDirectory root;
    DaemonPaths paths = [this] {
        DaemonPaths p;
        p.policyFile = root / "state/policies.json";
        return p;
    }();
    JsonFilePolicyStore store{paths};
    RecordingEngine engine;

    std::string fileContents() const { return testing::TemporaryDirectory::read(paths.policyFile); }
    RemoteCommandReply apply(RawPolicyBundleStore* withStore, const RemoteCommandEnvelope& command = blockGame) {
        return applyPolicyOverride(command, RemoteCommandApplicator{}, withStore, &engine, overrideNow, "00:00");
    }
};

TEST_F(PolicyOverrideOnDevice, SavesTheEditThenHandsItToTheEngine) {
    root.write("state/policies.json", overrideBundle);
    const auto reply = apply(&store);
    EXPECT_EQ(reply, (RemoteCommandReply{"applied", "Remote command was applied to the cached policy bundle."}));
    ASSERT_EQ(engine.installed.size(), 1u);
    EXPECT_EQ(engine.installed[0], fileContents());
    const auto saved = contracts::coding::Json::parse(fileContents());
    EXPECT_EQ(saved["child_policy_sets"][0]["daily_overrides"][0]["transaction_id"], "cmd-7");
}

TEST_F(PolicyOverrideOnDevice, RefusalsLeaveFileAndEngineAlone) {
    root.write("state/policies.json", overrideBundle);
    const RemoteCommandEnvelope unknownChild{.id = "c", .type = "block", .payload = RemoteCommandPayload{{"user_sid", "9"}, {"app", "x"}}};
    const RemoteCommandEnvelope noPayload{.id = "c", .type = "Block"};
    const RemoteCommandEnvelope otherType{.id = "c", .type = "wipe", .payload = blockGame.payload};
    EXPECT_EQ(apply(&store, unknownChild).result, "rejected");
    EXPECT_EQ(apply(&store, noPayload),
              (RemoteCommandReply{"rejected", "Remote command payload must include subject_platform_id, child_platform_id, or user_sid."}));
    EXPECT_EQ(apply(&store, otherType), (RemoteCommandReply{"ignored", "Unsupported remote command type."}));
    EXPECT_EQ(fileContents(), overrideBundle);
    EXPECT_TRUE(engine.installed.empty());
}

TEST_F(PolicyOverrideOnDevice, StoreFailures) {
    EXPECT_EQ(apply(nullptr), (RemoteCommandReply{"failed", "No policy store configured for remote command application."}));
    EXPECT_EQ(apply(&store), (RemoteCommandReply{"rejected", "No cached policy bundle is available to apply the command."}));

    std::filesystem::create_directories(paths.policyFile);  // a folder where the file belongs cannot be read
    const auto unreadable = apply(&store);
    EXPECT_EQ(unreadable.result, "failed");
    EXPECT_FALSE(unreadable.message.empty());
    EXPECT_TRUE(engine.installed.empty());
}

TEST_F(PolicyOverrideOnDevice, FailedSaveKeepsTheOldFileAndSparesTheEngine) {
    root.write("state/policies.json", overrideBundle);
    FailingSaveStore failing(store);
    EXPECT_EQ(apply(&failing), (RemoteCommandReply{"failed", "[no_space] disk full"}));
    EXPECT_EQ(fileContents(), overrideBundle);
    EXPECT_TRUE(engine.installed.empty());
}

TEST_F(PolicyOverrideOnDevice, FailedReplacementKeepsTheNewBundleSaved) {
    root.write("state/policies.json", overrideBundle);
    engine.refuse = true;
    EXPECT_EQ(apply(&store), (RemoteCommandReply{"failed", "[invalid_policy] engine said no"}));
    ASSERT_EQ(engine.installed.size(), 1u);
    EXPECT_EQ(fileContents(), engine.installed[0]);
    EXPECT_NE(fileContents(), overrideBundle);
}

// Records each usage it is asked to set.
struct RecordingUsage final : PolicyUsageSetting {
    struct Call {
        std::string subject, trackingKey, usageDate;
        std::int64_t seconds;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::optional<PolicyCoreError> failure;
    std::expected<void, PolicyCoreError> setUsage(std::string_view subject, std::string_view trackingKey,
                                                  std::string_view usageDate, std::int64_t seconds) override {
        calls.push_back({std::string(subject), std::string(trackingKey), std::string(usageDate), seconds});
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

TEST(SetUsageCommand, ReadsExactKeysAndTrimsOnlySpacesAndTabs) {
    platform::testing::ScopedTimeZone zone("UTC");
    const struct {
        RemoteCommandPayload payload;
        const char* trackingKey;
        std::int64_t seconds;
    } cases[] = {
        {{{"subject_platform_id", "501"}}, "screen:device", 0},
        {{{"subject_platform_id", " 501\t"}, {"usage_seconds", "\t90 "}, {"tracking_key", " Com.Example.Game "}}, "Com.Example.Game", 90},
        {{{"subject_platform_id", "501"}, {"usage_seconds", "90\n"}}, "screen:device", 0},
        {{{"subject_platform_id", "501"}, {"usage_seconds", "+45"}, {"tracking_key", "\t"}}, "screen:device", 45},
        {{{"subject_platform_id", "501"}, {"usage_seconds", "-30"}}, "screen:device", 0},
        {{{"subject_platform_id", "501"}, {"usage_seconds", "90.5"}}, "screen:device", 0},
        {{{"subject_platform_id", "501"}, {"usage_seconds", "ten"}}, "screen:device", 0},
        {{{"subject_platform_id", "501"}, {"Usage_Seconds", "60"}, {"Tracking_Key", "x"}}, "screen:device", 0},
    };
    for (const auto& c : cases) {
        RecordingUsage engine;
        const auto reply = applySetUsage({.id = "c", .type = "set_usage", .payload = c.payload}, &engine, overrideNow, "00:00");
        const std::string seconds = std::to_string(c.seconds);
        EXPECT_EQ(reply, (RemoteCommandReply{"applied", "Usage for " + std::string(c.trackingKey) + " set to " + seconds +
                                                            "s for 501; the live quota check will apply it."}));
        EXPECT_EQ(engine.calls, (std::vector<RecordingUsage::Call>{{"501", c.trackingKey, "2026-03-05", c.seconds}}));
    }
}

TEST(SetUsageCommand, RefusalsAndFailures) {
    platform::testing::ScopedTimeZone zone("UTC");
    RecordingUsage engine;
    for (const RemoteCommandPayload& payload :
         {RemoteCommandPayload{{"Subject_Platform_Id", "501"}}, RemoteCommandPayload{{"subject_platform_id", "  "}}}) {
        EXPECT_EQ(applySetUsage({.id = "c", .type = "set_usage", .payload = payload}, &engine, overrideNow, "00:00"),
                  (RemoteCommandReply{"rejected", "set_usage requires subject_platform_id."}));
    }
    EXPECT_EQ(applySetUsage({.id = "c", .type = "set_usage"}, &engine, overrideNow, "00:00").result, "rejected");
    EXPECT_TRUE(engine.calls.empty());

    engine.failure = PolicyCoreError{.message = "cannot import", .errorCode = "invalid_snapshot"};
    const RemoteCommandEnvelope command{.id = "c", .type = "set_usage", .payload = RemoteCommandPayload{{"subject_platform_id", "501"}}};
    EXPECT_EQ(applySetUsage(command, &engine, overrideNow, "00:00"),
              (RemoteCommandReply{"failed", "[invalid_snapshot] cannot import"}));

    // Before the day's reset the usage belongs to the previous day.
    const Timestamp sixInTheMorning = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(6);
    engine.failure.reset();
    EXPECT_EQ(applySetUsage(command, &engine, sixInTheMorning, "07:00").result, "applied");
    EXPECT_EQ(engine.calls.back().usageDate, "2026-03-04");
}

}  // namespace
}  // namespace norvale::daemon
