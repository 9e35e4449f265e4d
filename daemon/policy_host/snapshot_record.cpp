#include "policy_host/snapshot_record.hpp"

#include <limits>
#include <string>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::SnapshotRecord {
namespace {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> TextField::read(const Json& entry) const {
    const Json* value = member(entry, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

bool TextField::matches(const Json& entry, std::string_view expected) const {
    const auto value = read(entry);
    return value && contracts::UnicodeText::equalsIgnoringCase(*value, expected);
}

void TextField::write(Json& entry, std::string_view value) const { entry[std::string(key)] = value; }

std::optional<std::int64_t> IntegerField::read(const Json& entry) const {
    const Json* value = member(entry, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

bool IntegerField::present(const Json& entry) const { return member(entry, key) != nullptr; }

void IntegerField::write(Json& entry, std::int64_t value) const { entry[std::string(key)] = value; }

void IntegerField::erase(Json& entry) const {
    if (entry.is_object()) entry.erase(std::string(key));
}

Json ObjectField::read(const Json& entry) const {
    const Json* value = member(entry, key);
    return value != nullptr && value->is_object() ? *value : Json::object();
}

void ObjectField::write(Json& entry, Json value) const { entry[std::string(key)] = std::move(value); }

Json ListField::read(const Json& snapshot) const {
    const Json* value = member(snapshot, key);
    if (value == nullptr || !value->is_array()) return Json::array();
    for (const auto& element : *value) {
        if (!element.is_object()) return Json::array();
    }
    return *value;
}

void ListField::write(Json& snapshot, Json entries) const { snapshot[std::string(key)] = std::move(entries); }

}  // namespace norvale::daemon::SnapshotRecord
