#pragma once
// What a wine prefix (the Windows folders and registry of an account's wine, ~/.wine) says about
// the code wine's own programs run. Wine starts its own programs from the prefix's system folder
// ("C:\windows\system32\services.exe") and runs its own copy of each, from where wine is installed,
// unless the prefix's registry tells it to load the file of the prefix's instead: a native load
// order among its module overrides ("explorer.exe"="native"), for that program or for the modules
// of that program alone (AppDefaults\explorer.exe\DllOverrides). Its AppInit_DLLs would add
// libraries of anyone's to every program. The registry files are plain text, which the account
// may write whenever wine is not running.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

// The registry files of a prefix, which wine loads when it starts there.
inline constexpr std::string_view winePrefixRegistryFiles[] = {"user.reg", "system.reg"};

// The prefix wine uses for a program started with `environment`: WINEPREFIX, else the folder .wine
// in HOME; none when neither names an absolute folder (wine refuses a relative prefix, and without
// HOME takes the account's home, which is not told here).
std::optional<std::string> winePrefix(const std::map<std::string, std::string>& environment);

// The file of the prefix `prefix` that the Windows name `windowsName` on drive C: names, through the
// prefix's link for that drive ("C:\windows\system32\services.exe" is
// "<prefix>/dosdevices/c:/windows/system32/services.exe"), lower-cased as wine makes its own files;
// none for a name on no drive C:.
std::optional<std::string> prefixFileOf(std::string_view prefix, std::string_view windowsName);

// Whether the text of a prefix's registry file has wine load code other than its own into its
// program `program` (its file name, "explorer.exe"): a native load order for it among the module
// overrides, any native one among the overrides of that program alone, or any AppInit_DLLs. Names
// are compared as the registry compares them (escapes undone, case ignored); a value that is not a
// string counts as one that names native code.
bool registryLoadsOtherCodeInto(std::string_view registry, std::string_view program);

}  // namespace norvale::daemon
