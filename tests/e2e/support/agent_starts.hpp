#pragma once
// End-to-end support: the starts of the real session agent in one session of a test, each with the
// environment a session gives it (agent_session.hpp) and its output kept in "start-<n>.log" of the
// session's folder, so that a failure can say what each start said.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent_session.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "spawned_process.hpp"

namespace norvale::e2e {

class AgentStarts {
public:
    // Starts in a session of the daemon on `dataRoot`, whose desktop bus lies at `busAddress`.
    AgentStarts(const std::filesystem::path& dataRoot, const std::string& busAddress)
        : environment_(agentEnvironment(dataRoot, busAddress, session_ / "home")) {}

    // One more start of the agent with `arguments`; the error says what went wrong.
    std::expected<std::unique_ptr<SpawnedProcess>, std::string> start(std::vector<std::string> arguments) {
        return SpawnedProcess::start({.program = NORVALE_VANTOR_EM_PATH,
                                      .arguments = std::move(arguments),
                                      .environment = environment_,
                                      .log = logOf(++started_)});
    }

    // What start `start` (counted from 1) has written so far.
    std::string output(int start) const { return platform::testing::TemporaryFolder::read(logOf(start)); }
    // The same, introduced, for a failure's message.
    std::string said(int start) const { return "\nstart " + std::to_string(start) + " said:\n" + output(start); }
    // How many starts there have been.
    int count() const { return started_; }

private:
    std::filesystem::path logOf(int start) const { return session_ / ("start-" + std::to_string(start) + ".log"); }

    const platform::testing::TemporaryFolder session_;
    const std::vector<std::string> environment_;
    int started_ = 0;
};

}  // namespace norvale::e2e
