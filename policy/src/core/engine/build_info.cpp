#include "core/engine/build_info.hpp"

// Generated at build time by cmake/NorvaleBuildStamp.cmake.
#include "norvale_build_stamp.h"

namespace norvale::policy {

CoreBuildInfo build_info() {
    CoreBuildInfo info;
    info.core_version = NORVALE_BUILD_CORE_VERSION;
    info.git_commit = NORVALE_BUILD_GIT_COMMIT;
    info.git_dirty = NORVALE_BUILD_GIT_DIRTY != 0;
    info.built_at_unix = NORVALE_BUILD_AT_UNIX;
    info.profile = NORVALE_BUILD_PROFILE;
    return info;
}

}  // namespace norvale::policy
