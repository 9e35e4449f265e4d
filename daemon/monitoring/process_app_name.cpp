#include "monitoring/process_app_name.hpp"

#include <array>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

std::string normalizeAppName(std::string_view rawName) {
    std::string name = contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(rawName));
    // At most one suffix goes, tested in this order.
    constexpr std::array<std::string_view, 3> suffixes = {".exe", ".app", ".bundle"};
    for (const std::string_view suffix : suffixes) {
        if (std::string_view(name).ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            break;
        }
    }
    return name;
}

}  // namespace norvale::daemon
