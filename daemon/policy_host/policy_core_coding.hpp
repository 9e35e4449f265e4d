#pragma once
// The JSON rules of the documents the daemon exchanges with the policy engine: snake_case keys
// (read leniently: "day_reset_time_local" names `dayResetTimeLocal`), compact text with "/" left
// unescaped, timestamps written in UTC with milliseconds and "Z" and read with or without a
// fraction and with any offset. Invalid UTF-8 in a text is written as U+FFFD, so no request fails
// for an odd file name.

#include <cstdint>
#include <string_view>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {

namespace PolicyCoreSchema {
// The "schema_version" of every request the host writes.
inline constexpr std::uint32_t version = 1;
}  // namespace PolicyCoreSchema

namespace PolicyCorePlatform {
// The "platform" the host names wherever a document carries one.
inline constexpr std::string_view macOS = "macos";
}  // namespace PolicyCorePlatform

namespace PolicyCoreCoding {

// The style shared by every engine document.
const contracts::coding::Style& style();

// A writer of request documents.
contracts::coding::Encoder makeEncoder();

// A reader of result and error documents.
contracts::coding::Decoder makeDecoder();

}  // namespace PolicyCoreCoding

}  // namespace norvale::daemon
