#pragma once
// The app's only way to make a change with administrator rights: one run of the root helper script
// with a verb and its arguments.

#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "model/helper_error.hpp"
#include "model/helper_location.hpp"

namespace norvale::app {

// The programs a run starts. Tests put fakes in their place.
struct HelperPrograms {
    std::filesystem::path sudo = "/usr/bin/sudo";
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    std::filesystem::path bash = "/bin/bash";
    // The script; empty: found through helperPath(HelperLocations::live()) at each run.
    std::filesystem::path helper;
};

// Holds only the program paths; runs are independent of each other and may overlap.
class PrivilegedHelperClient {
public:
    explicit PrivilegedHelperClient(HelperPrograms programs = {}) : programs_(std::move(programs)) {}

    // Runs the script with `arguments` (the verb, then its arguments, each passed as one word byte for
    // byte, whatever spaces or quotes it holds) and returns its standard output and error together,
    // as UTF-8 (invalid bytes replaced). Blocks until the script has ended: call it off the UI thread,
    // or use start().
    //
    // With a cached administrator ticket ("sudo -n /usr/bin/true" succeeds) the script runs through
    // "sudo -n" and never asks: a start failure or a non-zero exit is helperFailed with the start
    // error or the output. Otherwise through "pkexec --disable-internal-agent", polkit asking through
    // the desktop's agent: a dismissed request (126) is cancelled; a start failure is helperFailed
    // with the start error; any other non-zero status is helperFailed with the output, or "Helper
    // failed." when there is none. No shell ever reads the arguments.
    std::expected<std::string, HelperError> run(const std::vector<std::string>& arguments) const;

    // For verbs that take no argument ("repair-all", "install-daemon"): the words of `command`
    // separated by single spaces, empty pieces dropped (a command of only spaces runs the script with
    // no words). A verb with arguments always goes through run(arguments), so an argument holding a
    // space can never become two.
    std::expected<std::string, HelperError> runCommand(std::string_view command) const;

    // run(arguments) on a thread of its own; the UI polls or waits on the future.
    std::future<std::expected<std::string, HelperError>> start(std::vector<std::string> arguments) const;

    static constexpr std::string_view emptyFailureText = "Helper failed.";

private:
    std::filesystem::path helper() const;
    bool ticketCached() const;
    std::expected<std::string, HelperError> runSilently(const std::filesystem::path& helper,
                                                        const std::vector<std::string>& arguments) const;
    std::expected<std::string, HelperError> runWithPrompt(const std::filesystem::path& helper,
                                                          const std::vector<std::string>& arguments) const;

    HelperPrograms programs_;
};

}  // namespace norvale::app
