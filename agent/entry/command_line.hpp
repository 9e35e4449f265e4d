#pragma once
// What the agent reads from its command line besides the socket path.

#include <algorithm>
#include <string>
#include <vector>

namespace norvale::agent {

// True when one argument is exactly "--allow-exit", wherever it stands.
inline bool allowsExit(const std::vector<std::string>& arguments) {
    return std::ranges::find(arguments, std::string("--allow-exit")) != arguments.end();
}

// True when one argument is exactly "--show", wherever it stands: the start only asks the session's
// running agent to show its window, and runs no agent of its own.
inline bool asksOnlyToShow(const std::vector<std::string>& arguments) {
    return std::ranges::find(arguments, std::string("--show")) != arguments.end();
}

}  // namespace norvale::agent
