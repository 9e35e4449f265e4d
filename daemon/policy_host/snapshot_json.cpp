#include "policy_host/snapshot_json.hpp"

#include <limits>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::SnapshotJson {
namespace {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

bool textMatches(const Json& object, std::string_view key, std::string_view expected) {
    const auto value = text(object, key);
    return value && contracts::UnicodeText::equalsIgnoringCase(*value, expected);
}

Json listOfObjects(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) return Json::array();
    for (const auto& element : *value) {
        if (!element.is_object()) return Json::array();
    }
    return *value;
}

}  // namespace norvale::daemon::SnapshotJson
