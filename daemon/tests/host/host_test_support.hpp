#pragma once
// Test support for the start-up code: an environment that the test sets, and a fresh temporary
// directory removed with its contents when the test ends.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon::testing {

class FakeHostEnvironment final : public HostEnvironment {
public:
    std::map<std::string, std::string, std::less<>> variables;
    std::filesystem::path executable = "/opt/norvale/bin";
    std::map<std::string, std::filesystem::path, std::less<>> homes = {{"", "/var/root"}, {"alice", "/home/alice"}};
    std::string host = "family-computer";

    std::optional<std::string> variable(std::string_view name) const override {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }
    std::filesystem::path executableDirectory() const override { return executable; }
    std::optional<std::filesystem::path> homeDirectory(std::string_view user) const override {
        const auto found = homes.find(user);
        if (found == homes.end()) return std::nullopt;
        return found->second;
    }
    std::string hostName() const override { return host; }
};

using ScratchDirectory = platform::testing::TemporaryFolder;

// `text` with every "<root>" replaced by `root`.
inline std::string withRoot(std::string text, const std::filesystem::path& root) {
    const std::string marker = "<root>";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.replace(at, marker.size(), root.string());
        at += root.string().size();
    }
    return text;
}

}  // namespace norvale::daemon::testing
