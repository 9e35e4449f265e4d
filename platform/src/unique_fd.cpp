#include "norvale/platform/unique_fd.hpp"

#include <unistd.h>

namespace norvale::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // Linux releases the descriptor even when close fails
    fd_ = fd;
}

}  // namespace norvale::platform
