#pragma once
// The user database's walk (setpwent, getpwent, endpwent) moves one cursor shared by the whole
// process: two walks at once would each see part of the entries. Every walker holds this lock from
// the rewind to the close.

#include <mutex>

namespace norvale::platform {

std::mutex& userDatabaseWalkLock();

}  // namespace norvale::platform
