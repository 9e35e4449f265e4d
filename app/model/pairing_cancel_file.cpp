#include "model/pairing_cancel_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <string>

#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::app::PairingCancelFile {

std::filesystem::path newPath(const std::filesystem::path& folder) {
    std::string uuid = platform::newRandomUuid();
    std::ranges::transform(uuid, uuid.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return folder / ("norvale-pair-cancel-" + uuid);
}

bool create(const std::filesystem::path& path) {
    // Exclusive: whatever already sits at the path (the file from an earlier press, or a pipe that
    // would block an open for writing) is never opened; an existing entry has already told the run.
    const platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return static_cast<bool>(file) || errno == EEXIST;
}

void remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace norvale::app::PairingCancelFile
