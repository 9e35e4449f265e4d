// The route each spelling of a parent command's type takes, and the type's normal form.

#include <string>

#include <gtest/gtest.h>

#include "cloud/events/remote_command_applicator.hpp"
#include "cloud/events/remote_command_routing.hpp"

namespace norvale::daemon {
namespace remote_command_routing_cases {

using Route = RemoteCommandRoute;

TEST(RemoteCommandRouting, EverySpellingOfEveryType) {
    const struct {
        const char* type;
        Route route;
    } cases[] = {
        {"refresh_policy", Route::refreshPolicy},
        {"policy_refresh", Route::refreshPolicy},
        {" Refresh-Policy\n", Route::refreshPolicy},
        {"report_local_accounts", Route::reportLocalAccounts},
        {"REPORT_LOCAL_ACCOUNT", Route::reportLocalAccounts},
        {"\tReport-Local-Accounts", Route::reportLocalAccounts},
        {"set_usage", Route::setUsage},
        {"SET-USAGE ", Route::setUsage},
        {"parent_guidance", Route::parentGuidance},
        {"Parent-Guidance", Route::parentGuidance},
        {"block", Route::policyOverride},
        {"block_now", Route::policyOverride},
        {" Block-Now ", Route::policyOverride},
        {"unblock", Route::policyOverride},
        {"clear_block", Route::policyOverride},
        {"CLEAR-BLOCK-NOW", Route::policyOverride},
        {"temporary_unlock", Route::policyOverride},
        {"temporary_unlock_until", Route::policyOverride},
        {"unlock", Route::policyOverride},
        {"grant_extra_minutes", Route::policyOverride},
        {"grant_extra_time", Route::policyOverride},
        {"Extra-Time\r\n", Route::policyOverride},
        {"add_minutes", Route::policyOverride},
        {"local_wipe", Route::localWipe},
        {"wipe_local_state", Route::localWipe},
        {" Wipe-Local-State ", Route::localWipe},
        {"DEPROVISION", Route::localWipe},
        {"reboot", Route::unsupported},
        {"", Route::unsupported},
        {"   ", Route::unsupported},
        {"refresh policy", Route::unsupported},
        {"block_later", Route::unsupported},
        {"wipe", Route::unsupported},
        {"set__usage", Route::unsupported},
    };
    const RemoteCommandApplicator applicator;
    for (const auto& c : cases) EXPECT_EQ(remoteCommandRoute(c.type, applicator), c.route) << '"' << c.type << '"';
}

TEST(RemoteCommandRouting, NormalForm) {
    EXPECT_EQ(normalizedCommandType(" Block-Now\n"), "block_now");
    EXPECT_EQ(normalizedCommandType("\xC2\xA0Set-Usage\xE2\x80\xA8"), "set_usage");  // no-break space, line separator
    EXPECT_EQ(normalizedCommandType("a - b"), "a _ b");
    EXPECT_EQ(normalizedCommandType("\xC3\x84RGER"), "\xC3\xA4rger");  // "Ä" lowered too
}

}  // namespace remote_command_routing_cases
}  // namespace norvale::daemon
