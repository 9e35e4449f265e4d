#include "model/blank_password_check.hpp"

namespace norvale::app {

bool hasBlankPassword(const platform::PasswordModeReader& reader, std::string_view userName) {
    const auto mode = reader.passwordMode(userName);
    return !mode || *mode == platform::PasswordMode::none;
}

}  // namespace norvale::app
