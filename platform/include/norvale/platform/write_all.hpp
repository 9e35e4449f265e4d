#pragma once

#include <string_view>

namespace norvale::platform {

// Writes all of `bytes` to `fd`, continuing after short and interrupted writes. False on any other
// write error (errno says which); what was written by then stays written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace norvale::platform
