#pragma once
// Whether an account has no password, read without trying to log in (failed log-ins can lock the
// account).

#include <string_view>

#include "norvale/platform/account_password_mode.hpp"

namespace norvale::app {

// True only when the accounts service says the account has no password. An answer that cannot be
// read (no service, no such account, a mode it does not define) is not a blank password: the setup
// would otherwise make the parent set a new password for an account that has one.
bool hasBlankPassword(const platform::PasswordModeReader& reader, std::string_view userName);

}  // namespace norvale::app
