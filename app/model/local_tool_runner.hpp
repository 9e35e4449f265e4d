#pragma once
// Runs a system tool with the signed-in user's own rights and hands back how it ended and what it
// wrote. Part of the parent hand-off's toolbox; the model's system readers use it too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::app::ParentHandoffService {

struct ToolRun {
    std::int32_t status = 0;  // the exit status; 128 + the signal for a tool a signal ended; -1: not started
    std::string output;       // standard output and error together, as UTF-8 (invalid bytes replaced);
                              // the start error's description when it could not start
};

// Starts the executable at `path` (never looked up, no shell) with `arguments`, reads its joined
// output to the end and waits for it. Never fails: a tool that cannot start is status -1. Blocks
// the calling thread until the tool has exited.
ToolRun runTool(const std::string& path, const std::vector<std::string>& arguments);

// Whether `userName` holds a secure token: no such thing exists on this system, so always false,
// and nothing is run.
bool currentUserHasSecureToken(std::string_view userName);

}  // namespace norvale::app::ParentHandoffService
