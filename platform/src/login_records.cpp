#include "norvale/platform/login_records.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <fstream>

namespace norvale::platform {

LastLoginFile::LastLoginFile(const std::filesystem::path& path)
    : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}

bool LastLoginFile::hasLoginTime(std::uint32_t uid) const {
    if (!file_) return false;
    struct lastlog entry {};
    const auto offset = static_cast<off_t>(uid) * static_cast<off_t>(sizeof entry);
    if (::pread(file_.get(), &entry, sizeof entry, offset) != static_cast<ssize_t>(sizeof entry)) return false;
    return entry.ll_time != 0;
}

std::set<std::string> signedInNames(const std::filesystem::path& path) {
    std::set<std::string> names;
    std::ifstream records(path, std::ios::binary);
    struct utmp entry {};
    while (records.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        if (entry.ut_type != USER_PROCESS) continue;
        // The name fills its field without an ending NUL when it is as long as the field.
        const std::string name(entry.ut_user, ::strnlen(entry.ut_user, sizeof entry.ut_user));
        if (!name.empty()) names.insert(name);
    }
    return names;
}

}  // namespace norvale::platform
