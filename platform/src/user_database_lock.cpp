#include "norvale/platform/user_database_lock.hpp"

namespace norvale::platform {

std::mutex& userDatabaseWalkLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace norvale::platform
