#pragma once
// The pages of the window's sidebar, in their order. An item's text value is also the page key the
// model is told when the parent leaves the setup guide for another page.

#include <array>
#include <optional>
#include <string_view>

namespace norvale::app {

enum class NavigationItem { setup, overview, findings, accounts, services, repair, settings };

inline constexpr std::array<NavigationItem, 7> allNavigationItems{
    NavigationItem::setup,    NavigationItem::overview, NavigationItem::findings, NavigationItem::accounts,
    NavigationItem::services, NavigationItem::repair,   NavigationItem::settings};

std::string_view textValue(NavigationItem item);
// The item whose text value is `text`; none for any other text.
std::optional<NavigationItem> navigationItemFromText(std::string_view text);

}  // namespace norvale::app
