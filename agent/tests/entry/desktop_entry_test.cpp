// The applications menu's entry for the agent, as a desktop reads it.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "norvale/contracts/vantor_paths.hpp"

#ifndef NORVALE_AGENT_DESKTOP_ENTRY
#error "NORVALE_AGENT_DESKTOP_ENTRY must name the agent's desktop entry"
#endif

namespace norvale::agent {
namespace {

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> desktopEntryKeys(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string group;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            group = line;
            continue;
        }
        const auto equals = line.find('=');
        if (group != "[Desktop Entry]" || equals == std::string::npos) continue;
        keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The program and arguments of an Exec value: spaces separate them, double quotes group them, and
// a backslash inside quotes takes the next character as it is.
std::vector<std::string> desktopEntryExecArguments(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) arguments.push_back(current);
    return arguments;
}

TEST(AgentDesktopEntry, ShowsTheRunningAgentsWindowFromTheApplicationsMenu) {
    auto keys = desktopEntryKeys(NORVALE_AGENT_DESKTOP_ENTRY);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Norvale");
    EXPECT_EQ(keys.count("NoDisplay") + keys.count("Hidden") + keys.count("OnlyShowIn"), 0u)
        << "every desktop lists the entry";
    // The program exits at once, so no launch feedback waits for a window of its own.
    EXPECT_EQ(keys["StartupNotify"], "false");
    EXPECT_EQ(desktopEntryExecArguments(keys["Exec"]),
              (std::vector<std::string>{std::string(contracts::VantorPaths::emBinary), "--show"}));
}

}  // namespace
}  // namespace norvale::agent
