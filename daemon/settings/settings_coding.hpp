#pragma once
// The JSON rules of the daemon's settings sections ("Monitoring", "RemoteSync"): keys are the
// fields' own names, matched exactly, and every field is required, so a value that is missing, null
// or of another JSON type fails the whole section.

#include <expected>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {

inline constexpr contracts::coding::Style settingsStyle{.keys = contracts::coding::KeyForm::fieldName};

// The settings record `R` as one JSON object holding every field.
template <contracts::coding::DescribedRecord R>
std::expected<contracts::coding::Json, contracts::coding::CodingError> encodeSettings(const R& settings) {
    return contracts::coding::Encoder(settingsStyle).encodeJson(settings);
}

// The settings record `R` read strictly from `json`; fails on the first field, in declared order,
// that is missing, null or of another type. Members that name no field are ignored.
template <contracts::coding::DescribedRecord R>
std::expected<R, contracts::coding::CodingError> decodeSettings(const contracts::coding::Json& json) {
    return contracts::coding::Decoder(settingsStyle).decodeJson<R>(json);
}

}  // namespace norvale::daemon
