// Creating an engine: its checks, its creation result, the state it starts with, and the checks a
// policy replacement makes before compiling.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine/policy_core.hpp"

namespace norvale::policy {
namespace {

class FixedClock final : public Clock {
public:
    explicit FixedClock(Instant at) : at_(at) {}
    Instant now() const override { return at_; }

private:
    Instant at_;
};

CoreConfigRequest request(std::string reset = "04:00", std::vector<std::int32_t> thresholds = {},
                          std::optional<std::int64_t> lease = std::nullopt) {
    return CoreConfigRequest{1, "core_config", "dev-1", "linux", std::move(reset), std::move(thresholds), lease};
}

std::unique_ptr<PolicyCore> make_core(const CoreConfigRequest& config = request()) {
    auto created = PolicyCore::create(config);
    if (!created) {
        ADD_FAILURE() << created.error().message;
        return nullptr;
    }
    return std::move(created->core);
}

struct Refused {
    const char* name;
    CoreConfigRequest request;
    std::string message;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class CreateRefuses : public testing::TestWithParam<Refused> {};

TEST_P(CreateRefuses, WithInvalidArgument) {
    auto created = PolicyCore::create(GetParam().request);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), Error::make(error_code::invalid_argument, GetParam().message));
}

CoreConfigRequest typed(std::string type) {
    CoreConfigRequest config = request("bad");
    config.type = std::move(type);
    return config;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateRefuses,
    testing::Values(Refused{"type_before_reset_time", typed("event"), "type must be core_config"},
                    Refused{"type_with_blank", typed("core_config "), "type must be core_config"},
                    Refused{"reset_24", request("\t24:00 "), "invalid time value '24:00', expected HH:mm or HH:mm:ss"},
                    Refused{"reset_h", request("06h30"), "invalid time value '06h30', expected HH:mm or HH:mm:ss"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Create, KeepsTheConfigurationAndDescribesIt) {
    auto created = PolicyCore::create(request(" 06:30:15 ", {600, 0, 300, -5, 600}, 45));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->result, (CoreCreateResult{1, "core_create_result", "linux", " 06:30:15 ", {300, 600}}));
    EXPECT_EQ(created->core->config(), (CoreConfig{"dev-1", "linux", 6 * 3600 + 30 * 60 + 15, {300, 600}, 45}));
}

TEST(Create, StartsEmptyWithTheEmptyPolicy) {
    auto core = make_core();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->policy(), PolicyState{});
    EXPECT_EQ(core->policy().policy_revision, 0);
    EXPECT_EQ(core->policy().policy_hash, "");
    EXPECT_EQ(core->runtime(), RuntimeState{});
    EXPECT_EQ(core->source_sequence_numbers().latest("monitor"), std::nullopt);
    EXPECT_TRUE(core->lease_expired_process_starts().empty());
}

struct LeaseCase {
    std::optional<std::int64_t> given;
    std::int64_t kept;
};

TEST(Create, HoldsTheLeaseWhereTheAccountingCanUseIt) {
    const LeaseCase cases[] = {
        {std::nullopt, 300},
        {0, 0},
        {7200, 7200},
        {-1, 0},  // a negative lease counts as none
        {std::numeric_limits<std::int64_t>::min(), 0},
        {CoreConfig::kMaxLeaseSeconds, CoreConfig::kMaxLeaseSeconds},
        {CoreConfig::kMaxLeaseSeconds + 1, CoreConfig::kMaxLeaseSeconds},
        {std::numeric_limits<std::int64_t>::max(), CoreConfig::kMaxLeaseSeconds},
    };
    for (const LeaseCase& c : cases) {
        auto core = make_core(request("04:00", {}, c.given));
        ASSERT_TRUE(core);
        EXPECT_EQ(core->config().lease_duration_seconds, c.kept) << c.given.value_or(-999);
    }
    // The bound leaves room for an instant plus the lease, in nanoseconds, within 64 bits.
    EXPECT_LT(CoreConfig::kMaxLeaseSeconds, std::numeric_limits<std::int64_t>::max() / 1'000'000'000 / 2);
}

TEST(Engine, NumbersActionsFromOneInEachEngine) {
    auto first = make_core();
    auto second = make_core();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->take_action_id(), "act-1");
    EXPECT_EQ(first->take_action_id(), "act-2");
    EXPECT_EQ(second->take_action_id(), "act-1");
}

TEST(Engine, ReadsTheInjectedClock) {
    const Instant at{1'710'000'000, 250'000'000};
    auto created = PolicyCore::create(request(), std::make_shared<FixedClock>(at));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->core->now(), at);
}

TEST(SystemClock, IsNearTheSystemTime) {
    const Instant now = system_clock()->now();
    EXPECT_GT(now.seconds, 1'700'000'000);  // after November 2023
    EXPECT_LT(now.nanos, 1'000'000'000u);
}

TEST(ReplacePolicy, ChecksTypeThenUpdateTimeBeforeCompiling) {
    auto core = make_core();
    ASSERT_TRUE(core);
    PolicyBundleRequest legacy;
    legacy.schema_version = 1;
    legacy.type = "policy_bundle ";
    legacy.policy_updated_at = "yesterday";
    EXPECT_EQ(core->replace_policy(legacy).error(),
              Error::make(error_code::invalid_policy_payload, "type must be policy_bundle"));

    CompiledPolicyBundleRequest compiled;
    compiled.schema_version = 1;
    compiled.type = "policy_bundle";
    compiled.policy_updated_at = "2024-03-09T08:30:00Z ";
    const auto refused = core->replace_compiled_policy(compiled);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("invalid RFC3339 timestamp: "));
    EXPECT_EQ(refused.error().code, error_code::invalid_policy_payload);
}

}  // namespace
}  // namespace norvale::policy
