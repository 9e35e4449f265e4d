#include "norvale/platform/process_capabilities.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvale::platform {

bool mayReadEveryFile() {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    constexpr unsigned capability = CAP_DAC_READ_SEARCH;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

}  // namespace norvale::platform
