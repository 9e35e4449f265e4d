#include "util/app_name.hpp"

#include "util/text.hpp"

namespace norvale::policy {

std::string normalize_app_name(std::string_view name) {
    const std::string_view trimmed = trim(name);
    if (trimmed.empty()) return {};
    std::string out(trimmed);
    if (!ascii_iends_with(trimmed, ".exe")) out.append(".exe");
    return out;
}

}  // namespace norvale::policy
