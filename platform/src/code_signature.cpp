#include "norvale/platform/code_signature.hpp"

#include <system_error>

namespace norvale::platform {

std::optional<StaticCodeSignature> UnsignedCodeSignatureReader::read(const std::filesystem::path& path) const {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return StaticCodeSignature{};
}

}  // namespace norvale::platform
