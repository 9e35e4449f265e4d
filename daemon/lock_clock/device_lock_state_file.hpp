#pragma once
// The device-lock state file: every child's real lock cycle, so a restart picks the cycles up
// where they were. One JSON document {"subjects": [...]}, snake_case keys, sorted and indented,
// "/" written as "\/", instants in UTC with whole seconds. It is read once at start and rewritten
// whole (mode 0600) after every change of the cycles.
//
// Reading is all or nothing: a file that is not the document, or has one element that lacks a
// required key or holds a value of the wrong type, reads as no cycles at all. Only an element whose
// phase is no phase name (in any letter case) is dropped on its own.

#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "lock_clock/device_lock_state.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon::DeviceLockStateFile {

using States = std::map<std::string, DeviceLockSubjectState>;  // by subject id

// The document's text for `states`.
std::string encode(const States& states);

// The cycles in `text`; a later element for the same subject replaces an earlier one. Fails with
// the decoding error's description.
std::expected<States, std::string> decode(std::string_view text);

// The cycles in the file at `file`: none when it is missing; none, with the debug line
// "Failed to load device-lock-state: <why>", when it cannot be read or decoded.
States load(const std::filesystem::path& file, const platform::Logger& logger);

// Replaces the file with `states`, making the missing folders above it. A failure is logged at
// debug level as "device-lock-state write failed: <why>"; the caller's states stay as they are.
void write(const std::filesystem::path& file, const States& states, const platform::Logger& logger);

}  // namespace norvale::daemon::DeviceLockStateFile
