#pragma once
// Whether an account has no password, read without trying to log in (failed log-ins can lock the
// account).

#include <string_view>

#include "norvale/platform/account_password_mode.hpp"

namespace norvale::app {

// True when the accounts service says the account has no password, and also when its answer
// cannot be read: the setup then asks for a password to be set rather than leave an account open.
bool hasBlankPassword(const platform::PasswordModeReader& reader, std::string_view userName);

}  // namespace norvale::app
