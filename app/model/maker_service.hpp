#pragma once
// The maker's service addresses as the app knows them, kept in one place: the production API the
// app pairs with when nothing else is configured, and the maker's service domains with the class
// that the setup beacons report for an address on each.

#include <array>
#include <string_view>

namespace norvale::app::MakerService {

// The service's production API; its beacon origin is the maker's web origin.
inline constexpr std::string_view productionApiAddress = "https://api.norvale.com";

struct ServiceDomain {
    std::string_view domain;        // a host equal to it or ending in "." + it belongs to it
    std::string_view addressClass;  // the domain's top-level label
};

inline constexpr std::array<ServiceDomain, 3> serviceDomains = {{
    {"norvale.com", "com"},
    {"norvale.app", "app"},
    {"norvale.win", "win"},
}};

}  // namespace norvale::app::MakerService
