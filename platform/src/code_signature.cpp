#include "norvale/platform/code_signature.hpp"

#include <sys/stat.h>

#include "norvale/platform/served_paths.hpp"

namespace norvale::platform {

std::optional<StaticCodeSignature> UnsignedCodeSignatureReader::read(const std::filesystem::path& path) const {
    if (path.empty()) return std::nullopt;
    // A program's path is anyone's: one behind a file system that a process serves is not looked up.
    const auto info = namedEntryStatus(path.native(), true);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    return StaticCodeSignature{};
}

}  // namespace norvale::platform
