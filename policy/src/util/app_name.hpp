#pragma once

#include <string>
#include <string_view>

namespace norvale::policy {

// The application key of a process or app name: the trimmed name, with ".exe" appended unless it
// already ends with it in any ASCII letter case; letter case is never changed ("chrome" becomes
// "chrome.exe", " Chrome.EXE " becomes "Chrome.EXE"). A blank name gives the empty text.
std::string normalize_app_name(std::string_view name);

}  // namespace norvale::policy
