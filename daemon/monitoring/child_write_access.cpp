#include "monitoring/child_write_access.hpp"

#include <memory>

#include "norvale/platform/account_credentials.hpp"
#include "norvale/platform/write_access.hpp"

namespace norvale::daemon {

WritableByChild FileSystemChildWriteAccess::forAccount(std::uint32_t uid) const {
    platform::UserCredentials credentials =
        platform::accountCredentials(uid).value_or(platform::UserCredentials{.uid = uid});
    // Shared, so that the copies the guard makes of the question share what was learnt of folders.
    auto memo = std::make_shared<platform::WriteAccessMemo>(std::move(credentials));
    return [memo](const std::string& path) {
        const auto writable = memo->mayWriteAtOrAbove(path);
        return writable && *writable;
    };
}

}  // namespace norvale::daemon
