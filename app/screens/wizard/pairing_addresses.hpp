#pragma once
// The three web addresses the pairing views open, kept together under the service's web origin so
// a change of site touches one place: where a parent gets a pairing code on the web, where the
// parent phone app is installed from (the site forwards to the store), and the pairing help page.

#include <string_view>

#include "norvale/contracts/vantor_beacon.hpp"

namespace norvale::app::PairingAddresses {

inline constexpr std::string_view web = "https://www.norvale.com/family";
inline constexpr std::string_view androidApp = "https://www.norvale.com/get/android";
inline constexpr std::string_view learnMore = "https://www.norvale.com/help/pairing";
// The help page as the popover writes it: without its scheme.
inline constexpr std::string_view learnMoreShown = "www.norvale.com/help/pairing";

// All under the origin the beacons go to.
static_assert(web.starts_with(contracts::VantorBeacon::defaultOrigin));
static_assert(androidApp.starts_with(contracts::VantorBeacon::defaultOrigin));
static_assert(learnMore.starts_with(contracts::VantorBeacon::defaultOrigin));
static_assert(learnMore.ends_with(learnMoreShown));

}  // namespace norvale::app::PairingAddresses
