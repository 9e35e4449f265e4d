#pragma once
// Reading an open file to its end, capped, so that a file someone else controls cannot cost much.

#include <cstddef>
#include <expected>
#include <string>

namespace norvale::platform {

// Why a read stopped short: the system's error number, or 0 for contents larger than the cap.
struct DescriptorReadFailure {
    int error = 0;

    bool tooLarge() const { return error == 0; }
};

// Everything `fd` reads from where it stands to its end, at most `maxBytes` bytes.
std::expected<std::string, DescriptorReadFailure> readToEnd(int fd, std::size_t maxBytes);

}  // namespace norvale::platform
