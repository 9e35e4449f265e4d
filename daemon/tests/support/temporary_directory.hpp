#pragma once
// Test support: the daemon's tests use the shared temporary folder under their own name.

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::daemon::testing {

using TemporaryDirectory = platform::testing::TemporaryFolder;

}  // namespace norvale::daemon::testing
