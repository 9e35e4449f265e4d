#include "norvale/platform/property_list.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace norvale::platform {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, where property-list dates count from.
constexpr std::int64_t referenceDateOffset = 978307200;

}  // namespace

PropertyList parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || propertyListRefusal(bytes)) return {};
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return PropertyList(root);
}

std::vector<std::string> dictionaryKeys(plist_t dictionary) {
    std::vector<std::string> keys;
    if (!isDictionary(dictionary)) return keys;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    if (iterator == nullptr) return keys;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iterator, &key, &value);
        if (key == nullptr) break;
        keys.emplace_back(key);
        std::free(key);
    }
    std::free(iterator);
    std::sort(keys.begin(), keys.end());
    return keys;
}

plist_t dictionaryItem(plist_t dictionary, const std::string& key) {
    if (!isDictionary(dictionary)) return nullptr;
    return plist_dict_get_item(dictionary, key.c_str());
}

bool isDictionary(plist_t node) { return node != nullptr && plist_get_node_type(node) == PLIST_DICT; }

bool isTrue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

PropertyList dateNode(WallTime time) {
    const auto sinceEpoch = time.time_since_epoch();
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
    const std::int64_t micros = (sinceEpoch - std::chrono::seconds(seconds)).count();
    const std::int64_t sinceReference = std::clamp<std::int64_t>(seconds - referenceDateOffset,
                                                                 std::numeric_limits<std::int32_t>::min(),
                                                                 std::numeric_limits<std::int32_t>::max());
    return PropertyList(plist_new_date(static_cast<std::int32_t>(sinceReference), static_cast<std::int32_t>(micros)));
}

PropertyList farFutureDateNode() {
    static constexpr std::string_view xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date>4001-01-01T00:00:00Z</date></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return PropertyList(node);
}

std::optional<std::string> binaryPropertyList(plist_t root) {
    if (root == nullptr) return std::nullopt;
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    if (bytes == nullptr) return std::nullopt;
    std::string written(bytes, length);
    plist_to_bin_free(bytes);
    if (written.empty()) return std::nullopt;
    return written;
}

std::string xmlPropertyList(plist_t root) {
    if (root == nullptr) return {};
    char* text = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    if (text == nullptr) return {};
    std::string written(text, length);
    plist_to_xml_free(text);
    return written;
}

}  // namespace norvale::platform
