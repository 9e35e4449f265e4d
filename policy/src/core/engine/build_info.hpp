#pragma once

#include "model/core_documents.hpp"

namespace norvale::policy {

// The "core_build_info" of this build: the library version, and the source revision, dirty flag,
// build time and profile that the build stamped in.
CoreBuildInfo build_info();

}  // namespace norvale::policy
