#include "model/blank_password_check.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_accounts_service.hpp"
#include "norvale/platform/testing/private_bus.hpp"

namespace norvale::app {
namespace {

TEST(BlankPassword, OnlyTheServicesNoPasswordCountsAsBlank) {
    platform::testing::PrivateBus bus;
    platform::testing::FakeAccountsService service(bus.address(), {{"parent", 0}, {"kid", 2}, {"new-kid", 1}, {"odd", 9}});
    const platform::AccountsServicePasswordModeReader reader(bus.address());
    const std::vector<std::pair<std::string, bool>> cases = {
        {"parent", false},
        {"new-kid", false},  // a password exists, to be changed at the next log-in
        {"kid", true},
        {"odd", false},       // a mode the service does not define: unknown, not blank
        {"stranger", false},  // no such account
    };
    for (const auto& [user, blank] : cases) EXPECT_EQ(hasBlankPassword(reader, user), blank) << user;
}

TEST(BlankPassword, WithoutTheAccountsServiceNoAccountCountsAsBlank) {
    platform::testing::PrivateBus bus;
    const platform::AccountsServicePasswordModeReader reader(bus.address(), std::chrono::milliseconds(500));
    EXPECT_FALSE(hasBlankPassword(reader, "parent"));
}

}  // namespace
}  // namespace norvale::app
