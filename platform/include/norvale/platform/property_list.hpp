#pragma once
// Property lists (XML or binary) through libplist: one owner per node tree, and the few operations
// the Safari extension settings need.

#include <plist/plist.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/platform/wall_clock.hpp"

namespace norvale::platform {

struct PropertyListFree {
    void operator()(plist_t node) const { plist_free(node); }
};
// Sole owner of a node and everything below it.
using PropertyList = std::unique_ptr<std::remove_pointer_t<plist_t>, PropertyListFree>;

// What a property list may hold before it reaches the parser, whose reading, copying and freeing
// recurse once per level and make one node per value (a value a binary list names twice is made
// twice): a document beyond these is refused unparsed, so that a hostile file can exhaust neither
// the stack nor memory.
inline constexpr std::size_t maxPropertyListBytes = 8 * 1024 * 1024;
inline constexpr int maxPropertyListNesting = 128;            // levels of elements, or of arrays and dictionaries
inline constexpr std::size_t maxPropertyListNodes = 100'000;  // elements, or values once every reference is followed

// Why `bytes` would not be handed to the parser: larger than maxPropertyListBytes, nesting deeper
// than maxPropertyListNesting, more than maxPropertyListNodes, or (binary form) references that
// lead outside the document or back into themselves. None when within every bound. The XML form is
// measured by its tags (comments, CDATA, processing instructions and declarations skipped), so a
// document that is no XML at all passes and is left to the parser to refuse.
std::optional<std::string> propertyListRefusal(std::string_view bytes);

// The tree in `bytes` (XML or binary); none when they are not a property list or are refused as
// propertyListRefusal says.
PropertyList parsePropertyList(std::string_view bytes);

// The keys of a dictionary node, in ascending byte order; empty for any other node.
std::vector<std::string> dictionaryKeys(plist_t dictionary);

// The value under `key` of a dictionary node (owned by the dictionary); null when there is none
// or `dictionary` is not one.
plist_t dictionaryItem(plist_t dictionary, const std::string& key);

bool isDictionary(plist_t node);
// True only for a Boolean node holding true.
bool isTrue(plist_t node);

// A date node for `time`, which must lie between 1901 and 2038 seconds-wise around 2001.
PropertyList dateNode(WallTime time);
// A date node for 4001-01-01 00:00:00 UTC, beyond what a date node can be set to directly: it is
// read from its XML form.
PropertyList farFutureDateNode();

// The tree as a binary property list; none when it cannot be written.
std::optional<std::string> binaryPropertyList(plist_t root);
// The tree as an XML property list (for reading in tests and logs).
std::string xmlPropertyList(plist_t root);

}  // namespace norvale::platform
