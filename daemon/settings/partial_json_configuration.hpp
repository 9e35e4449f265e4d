#pragma once
// Applies one settings section over a settings record's code defaults, so that a settings file names
// only the keys it changes: the defaults are written as a JSON object, each member of the section
// replaces the default of the same name whole (lists and objects are not merged inside), and the
// result is read back strictly (settings/settings_coding.hpp).

#include <expected>
#include <string>
#include <string_view>

#include "settings/settings_coding.hpp"

namespace norvale::daemon {

// Why a section could not be applied. `code` is "defaults_not_an_object" or the reader's code
// ("wrong_type", "missing_value", "corrupted_data", ...); `message` is readable on its own.
struct SettingsDecodeError {
    std::string code;
    std::string message;
};

namespace PartialJSONConfiguration {

inline constexpr std::string_view defaultsNotAnObject = "defaults_not_an_object";

// `defaults` with every member of `overrides` put over it, or the first failure: a member with a
// value of the wrong type (or null) fails the whole section; a member that names no field is ignored.
// Never returns a partly merged record.
template <contracts::coding::DescribedRecord R>
std::expected<R, SettingsDecodeError> merge(const R& defaults, const contracts::coding::Json::object_t& overrides) {
    auto combined = encodeSettings(defaults);
    if (!combined)
        return std::unexpected(SettingsDecodeError{std::string(combined.error().code()), combined.error().message});
    if (!combined->is_object()) {
        return std::unexpected(
            SettingsDecodeError{std::string(defaultsNotAnObject), "the defaults are not written as a JSON object"});
    }
    for (const auto& [name, value] : overrides) (*combined)[name] = value;
    auto merged = decodeSettings<R>(*combined);
    if (!merged)
        return std::unexpected(SettingsDecodeError{std::string(merged.error().code()), merged.error().message});
    return std::move(*merged);
}

}  // namespace PartialJSONConfiguration

}  // namespace norvale::daemon
