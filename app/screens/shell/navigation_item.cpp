#include "shell/navigation_item.hpp"

namespace norvale::app {

std::string_view textValue(NavigationItem item) {
    switch (item) {
        case NavigationItem::setup: return "setup";
        case NavigationItem::overview: return "overview";
        case NavigationItem::findings: return "findings";
        case NavigationItem::accounts: return "accounts";
        case NavigationItem::services: return "services";
        case NavigationItem::repair: return "repair";
        case NavigationItem::settings: return "settings";
    }
    return "setup";
}

std::optional<NavigationItem> navigationItemFromText(std::string_view text) {
    for (const NavigationItem item : allNavigationItems) {
        if (textValue(item) == text) return item;
    }
    return std::nullopt;
}

}  // namespace norvale::app
