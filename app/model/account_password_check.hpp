#pragma once
// Checks an account's password in the process through PAM, so the password never appears on a
// command line. Without privileges PAM can check only the account the process runs as: the app
// checks the signed-in account's own password.

#include <expected>
#include <future>
#include <string>
#include <string_view>

namespace norvale::app {

struct PasswordCheckError {
    std::string code;  // "password_check_failed"
    std::string message;
};

// True when `password` is `userName`'s password, false when it is not (or there is no such account),
// through the "login" service with the password given in PAM's conversation. An error when PAM
// could not decide (its configuration or modules failed). A wrong password takes as long as the
// service's failure delay; call it off the UI thread, or use checkAccountPasswordInBackground.
std::expected<bool, PasswordCheckError> checkAccountPassword(std::string_view userName, std::string_view password);

std::future<std::expected<bool, PasswordCheckError>> checkAccountPasswordInBackground(std::string userName,
                                                                                        std::string password);

}  // namespace norvale::app
