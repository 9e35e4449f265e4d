#pragma once
// Reading a file that a root process may trust: one that no one but root can have written.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// Reads the whole regular file at the absolute `path` (at most `maxBytes` bytes) only when root owns
// it and every folder on the way to it, the file and its own folder are writable by root alone, and
// every folder above is writable by root alone or sticky (like /tmp, whose entries only their owner
// may move). Each step is opened without following links and checked on its descriptor, so nothing
// can be swapped between check and read. A file that fails a check gives "untrusted".
std::expected<std::string, FileError> readRootOnlyFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace norvale::platform
