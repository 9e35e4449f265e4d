#include "norvale/platform/account_password_mode.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_accounts_service.hpp"
#include "norvale/platform/testing/private_bus.hpp"

namespace norvale::platform {
namespace {

using testing::FakeAccountsService;
using testing::PrivateBus;

TEST(AccountsServicePasswordMode, ReadsEachAccountsModeAndNothingForWhatItCannotRead) {
    PrivateBus bus;
    FakeAccountsService service(bus.address(), {{"parent", 0}, {"kid", 2}, {"new-kid", 1}, {"odd", 7}});
    const AccountsServicePasswordModeReader reader(bus.address());
    const std::vector<std::pair<std::string, std::optional<PasswordMode>>> cases = {
        {"parent", PasswordMode::regular},
        {"kid", PasswordMode::none},
        {"new-kid", PasswordMode::setAtLogin},
        {"odd", std::nullopt},      // a value the service does not define
        {"stranger", std::nullopt}, // no such account
    };
    for (const auto& [user, mode] : cases) EXPECT_EQ(reader.passwordMode(user), mode) << user;
}

TEST(AccountsServicePasswordMode, NoServiceOrNoBusIsNothing) {
    PrivateBus bus;
    EXPECT_EQ(AccountsServicePasswordModeReader(bus.address(), std::chrono::milliseconds(500)).passwordMode("kid"),
              std::nullopt);
    testing::TemporaryFolder folder;
    EXPECT_EQ(AccountsServicePasswordModeReader("unix:path=" + (folder / "no-bus").string()).passwordMode("kid"),
              std::nullopt);
}

}  // namespace
}  // namespace norvale::platform
