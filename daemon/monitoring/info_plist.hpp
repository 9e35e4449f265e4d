#pragma once
// Reading one text value out of an app bundle's "Contents/Info.plist". Only the XML form of a
// property list is understood; any other form (the binary one included) gives nothing.
//
// The file may lie where a child can write, so it is read without following a link in its last
// component, only when it is a regular file, without ever blocking (a FIFO gives nothing at
// once) and only up to `maxBytes`; nor is it looked for through a file system that a process
// serves (platform/served_paths.hpp), which a child could have mounted around it and stopped.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon::InfoPlist {

// The largest Info.plist read; a larger file gives nothing.
inline constexpr std::size_t maxBytes = 1'048'576;

// The text value under `key` in the top-level dictionary of the property list at `path`; none when
// the file cannot be read as above, is not an XML property list whose top level is a dictionary,
// or holds no text under `key`. A document that nests or holds more than a property list may
// (platform::propertyListRefusal) is never parsed: it gives none, and says so in the system log.
// Never throws.
std::optional<std::string> textValue(const std::filesystem::path& path, std::string_view key);

// The same for a document already in memory, without the log line.
std::optional<std::string> textValueInDocument(std::string_view document, std::string_view key);

// "<bundle>/Contents/Info.plist".
std::filesystem::path pathInBundle(std::string_view bundlePath);

}  // namespace norvale::daemon::InfoPlist
