// Warnings for targets no rule governs. The bundle compilers accept no "warn" or "inform" fallback
// policy today, so these are reached with hand-made policies: the notification's kind follows the
// action ("web_warn" for a web target), and only a launch warns.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/unmatched_targets.hpp"
#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

ProcessDescriptor target(bool web) {
    ProcessDescriptor d;
    d.subject_platform_id = "1001";
    d.process_id = 7;
    d.raw_process_name = "viewer";
    d.normalized_path = "/opt/viewer";
    if (web) d.web_domain = "Pics.Example";
    return d;
}

struct WarnCase {
    std::string name;
    bool class_default;
    std::string action;
    bool web;
    std::string reason;
    std::string kind;
    std::string message;
};

void PrintTo(const WarnCase& c, std::ostream* os) { *os << c.name; }

class FallbackWarning : public testing::TestWithParam<WarnCase> {};

TEST_P(FallbackWarning, IsOneNotificationOfTheActionsKind) {
    const WarnCase& c = GetParam();
    auto core = testing_fixtures::make_engine();
    ASSERT_TRUE(core);
    const ProcessDescriptor d = target(c.web);
    const UnmatchedDecision decision =
        c.class_default ? decide_class_default(*core, "1001", d, ClassDefaultPolicy{"media", c.action, {}, false, false})
                        : decide_unknown_target(*core, "1001", d, UnknownAppPolicy{c.action, false, false},
                                                UnknownTargetWarning::notify);
    EXPECT_EQ(decision.reason_code, c.reason);
    ASSERT_EQ(decision.actions.size(), 1u);
    const ActionRequest& a = decision.actions.front();
    EXPECT_EQ(a.action_type, "emit_notification");
    EXPECT_EQ(a.tracking_key, c.web ? "web:domain:pics.example" : "viewer");
    EXPECT_EQ(a.notification_kind, c.kind);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.remaining_seconds, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Launch, FallbackWarning,
    testing::Values(WarnCase{"class_warn", true, "warn", false, "warned_class_default", "warn",
                             "App class 'media' has a policy warning."},
                    WarnCase{"class_inform_web", true, "inform", true, "warned_class_default", "web_warn",
                             "App class 'media' has a policy warning."},
                    WarnCase{"unknown_inform", false, "inform", false, "warned_unknown_app_policy", "inform",
                             "Unknown target monitored under parent warning."},
                    WarnCase{"unknown_warn_web", false, "warn", true, "warned_unknown_web_policy", "web_warn",
                             "Unknown target monitored under parent warning."}),
    [](const auto& info) { return info.param.name; });

TEST(FallbackWarning, IsNotRepeatedForAProcessAlreadyRunning) {
    auto core = testing_fixtures::make_engine();
    ASSERT_TRUE(core);
    const UnmatchedDecision decision = decide_unknown_target(*core, "1001", target(false),
                                                             UnknownAppPolicy{"warn", false, false},
                                                             UnknownTargetWarning::none);
    EXPECT_EQ(decision.reason_code, "warned_unknown_app_policy");
    EXPECT_TRUE(decision.actions.empty());
}

}  // namespace
}  // namespace norvale::policy
