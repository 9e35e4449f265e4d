#include "norvale/platform/descriptor_table.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

bool raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool reserveDescriptorTable(int descriptors) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY) {
        descriptors = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(descriptors), limit.rlim_cur));
    }
    if (descriptors < 1) return false;
    const UniqueFd root(::open("/", O_PATH | O_CLOEXEC));
    if (!root) return false;
    // A descriptor at the highest number wanted makes the kernel size the table for it; closed
    // again, the room stays.
    const UniqueFd highest(::fcntl(root.get(), F_DUPFD_CLOEXEC, descriptors - 1));
    return static_cast<bool>(highest);
}

}  // namespace norvale::platform
