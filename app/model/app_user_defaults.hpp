#pragma once
// The app's own small settings of the signed-in user: one JSON object in a file of the user's
// configuration folder, rewritten whole and atomically with mode 0600 on every change. A missing
// or unreadable file reads as empty; a change to it keeps the other keys.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::app {

class AppUserDefaults {
public:
    explicit AppUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

    // "<config>/norvale-vantor/user-defaults.json", where <config> is `xdgConfigHome` when it is an
    // absolute path, else "<home>/.config"; none when neither gives an absolute folder.
    static std::optional<std::filesystem::path> standardFile(const char* xdgConfigHome, const char* home);
    // The same from the process environment.
    static std::optional<std::filesystem::path> standardFile();

    const std::filesystem::path& file() const { return file_; }

    // The value under `key` when it is a date (internet date-time text), else none.
    std::optional<contracts::Timestamp> date(std::string_view key) const;
    std::expected<void, platform::FileError> setDate(std::string_view key, contracts::Timestamp value);
    // Removing a key that is not there leaves the file untouched.
    std::expected<void, platform::FileError> remove(std::string_view key);

private:
    std::filesystem::path file_;
};

}  // namespace norvale::app
