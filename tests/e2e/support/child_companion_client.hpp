#pragma once
// End-to-end support: companion exchanges made as a child account, whose uid the daemon takes from
// the socket as the caller's identity. The test program starts a copy of itself as the child
// (through setpriv), which makes the one exchange and exits before any test runs: a test that uses
// the client first checks `childCompanionClientModeChecked`, so that the check is part of every
// program that has such tests.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_reachable.hpp"
#include "child_web_filter.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "started_programs.hpp"

namespace norvale::e2e {

// Client mode: <program> --child-companion-client <socket> <request line> <answer file> <seconds>.
// Writes the answer line to the file, then the milliseconds from connecting to the answer on a
// line of their own; exits 0 when an answer came within the seconds.
inline constexpr std::string_view childCompanionClientSwitch = "--child-companion-client";

inline int runChildCompanionClient(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) return 2;
    const contracts::CompanionSocketTransport transport{arguments[2], std::stod(arguments[5])};
    const auto started = std::chrono::steady_clock::now();
    const auto answer = transport.exchange(arguments[3]);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!answer) return 3;
    std::ofstream(arguments[4], std::ios::trunc) << *answer << "\n" << took.count() << "\n";
    return 0;
}

// Runs before the tests: in client mode the program never reaches them.
inline const bool childCompanionClientModeChecked = [] {
    const std::vector<std::string> arguments = ownCommandLine();
    if (arguments.size() > 1 && arguments[1] == childCompanionClientSwitch) ::_exit(runChildCompanionClient(arguments));
    return true;
}();

class ChildCompanionClient {
public:
    // The test program must lie where `uid` may run it; `socket` where `uid` may reach it.
    ChildCompanionClient(uid_t uid, gid_t gid, std::filesystem::path socket, double exchangeSeconds = 30)
        : uid_(uid), gid_(gid), socket_(std::move(socket)), exchangeSeconds_(exchangeSeconds) {
        openForPassage(answers_.path());
    }

    // One exchange as the child: the daemon's answer, or the error text.
    std::expected<nlohmann::json, std::string> send(const nlohmann::json& request) {
        using namespace std::chrono_literals;
        const std::filesystem::path answer = answers_ / ("answer-" + std::to_string(++count_) + ".json");
        answers_.write(answer.lexically_relative(answers_.path()), "");
        if (::chown(answer.c_str(), uid_, gid_) != 0) return std::unexpected(std::string("chown failed"));
        const auto pid = started_.start(uid_, gid_, std::filesystem::read_symlink("/proc/self/exe"),
                                        {std::string(childCompanionClientSwitch), socket_.string(), request.dump(),
                                         answer.string(), std::to_string(exchangeSeconds_)});
        if (!pid) return std::unexpected(std::string("the client could not be started"));
        const auto limit = std::chrono::milliseconds(static_cast<long>(exchangeSeconds_ * 1000)) + 30s;
        const auto end = started_.awaitEnd(*pid, limit);
        if (!end || end->exitStatus != 0) {
            return std::unexpected("the client failed with status " +
                                   (end && end->exitStatus ? std::to_string(*end->exitStatus) : std::string("none")));
        }
        std::istringstream lines(platform::testing::TemporaryFolder::read(answer));
        std::string line;
        std::string milliseconds;
        std::getline(lines, line);
        std::getline(lines, milliseconds);
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded()) return std::unexpected(std::string("the answer is no JSON"));
        lastTook_ = std::chrono::milliseconds(std::stoll(milliseconds.empty() ? "0" : milliseconds));
        return parsed;
    }

    // How long the last exchange waited for its answer, as the child's side measured it.
    std::chrono::milliseconds lastTook() const { return lastTook_; }

private:
    uid_t uid_;
    gid_t gid_;
    std::filesystem::path socket_;
    double exchangeSeconds_;
    platform::testing::TemporaryFolder answers_;
    StartedPrograms started_;
    int count_ = 0;
    std::chrono::milliseconds lastTook_{0};
};

}  // namespace norvale::e2e
