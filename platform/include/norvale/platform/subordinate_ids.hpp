#pragma once
// Subordinate id ranges (/etc/subuid, /etc/subgid): the ids each account may map into the user
// namespaces it makes, through the setuid tools newuidmap and newgidmap. useradd gives every new
// account one such range.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

// One line of a subordinate id file: "owner:first:count".
struct SubordinateRange {
    std::string owner;  // an account's name, or its uid written as a number (the tools take either)
    std::uint32_t first = 0;
    std::uint32_t count = 0;  // at least 1; the range ends at the last id at most

    bool holds(std::uint32_t id) const { return id >= first && id - first < count; }

    bool operator==(const SubordinateRange&) const = default;
};

// The ranges of a subordinate id file, in the order listed. A line that cannot be read (not three
// fields, an empty owner, a number that is not one, a count of 0, a range that runs past the last
// id) is left out: the tools refuse it as well, so no namespace can be mapped through it.
std::vector<SubordinateRange> parseSubordinateIds(std::string_view text);

}  // namespace norvale::platform
