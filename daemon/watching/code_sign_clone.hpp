#pragma once
// Maps a path inside a code-sign clone of an app (".../<X>.code_sign_clone/code_sign_clone.<id>/
// <Name>.app.bundle/...") to the same file under the applications folder, when that file really is
// the same (device and inode). Every other path comes back unchanged, which is all that happens on
// machines that make no such clones.

#include <string>
#include <string_view>

namespace norvale::daemon {

std::string resolvingCodeSignClone(std::string_view path, std::string_view applicationsRoot);

}  // namespace norvale::daemon
