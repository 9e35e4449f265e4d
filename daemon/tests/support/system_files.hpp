#pragma once
// Test support: the system's file system, for tests that write real files under a temporary folder.

#include "norvale/platform/file_system.hpp"

namespace norvale::daemon::testing {

inline const platform::FileSystem& systemFiles() {
    static const platform::SystemFileSystem files;
    return files;
}

}  // namespace norvale::daemon::testing
