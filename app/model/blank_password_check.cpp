#include "model/blank_password_check.hpp"

namespace norvale::app {

bool hasBlankPassword(const platform::PasswordModeReader& reader, std::string_view userName) {
    return reader.passwordMode(userName) == platform::PasswordMode::none;
}

}  // namespace norvale::app
