#include "model/privileged_helper_client.hpp"

#include <chrono>

#include "model/lossy_utf8.hpp"
#include "norvale/platform/captured_program_run.hpp"

namespace norvale::app {
namespace {

// The ticket probe never asks for anything; a sudo that hangs all the same counts as no ticket.
constexpr std::chrono::seconds ticketProbeLimit{30};
// pkexec's status when the user dismissed the authorization or none could be obtained.
constexpr int authorizationDismissed = 126;

std::vector<std::string> scriptWords(std::initializer_list<std::string> prefix, const std::vector<std::string>& arguments) {
    std::vector<std::string> words(prefix);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

std::filesystem::path PrivilegedHelperClient::helper() const {
    return programs_.helper.empty() ? helperPath(HelperLocations::live()) : programs_.helper;
}

bool PrivilegedHelperClient::ticketCached() const {
    const auto probe =
        platform::runCapturingOutput(programs_.sudo, {"-n", "/usr/bin/true"}, std::chrono::milliseconds(ticketProbeLimit));
    return probe.has_value() && probe->end.succeeded();
}

std::expected<std::string, HelperError> PrivilegedHelperClient::runSilently(
    const std::filesystem::path& helper, const std::vector<std::string>& arguments) const {
    const auto ran = platform::runCapturingOutput(programs_.sudo,
                                                  scriptWords({"-n", programs_.bash.string(), helper.string()}, arguments));
    if (!ran) return std::unexpected(HelperError::helperFailed(ran.error().message));
    std::string output = decodedUtf8(ran->output);
    if (!ran->end.succeeded()) return std::unexpected(HelperError::helperFailed(std::move(output)));
    return output;
}

std::expected<std::string, HelperError> PrivilegedHelperClient::runWithPrompt(
    const std::filesystem::path& helper, const std::vector<std::string>& arguments) const {
    const auto ran = platform::runCapturingOutput(
        programs_.pkexec, scriptWords({"--disable-internal-agent", programs_.bash.string(), helper.string()}, arguments));
    if (!ran) return std::unexpected(HelperError::helperFailed(ran.error().message));
    if (ran->end.exitStatus == authorizationDismissed) return std::unexpected(HelperError::cancelled());
    std::string output = decodedUtf8(ran->output);
    if (!ran->end.succeeded()) {
        if (output.empty()) output = emptyFailureText;
        return std::unexpected(HelperError::helperFailed(std::move(output)));
    }
    return output;
}

std::expected<std::string, HelperError> PrivilegedHelperClient::run(const std::vector<std::string>& arguments) const {
    const auto script = helper();
    if (ticketCached()) return runSilently(script, arguments);
    return runWithPrompt(script, arguments);
}

std::expected<std::string, HelperError> PrivilegedHelperClient::runCommand(std::string_view command) const {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= command.size()) {
        const std::size_t space = std::min(command.find(' ', at), command.size());
        if (space > at) words.emplace_back(command.substr(at, space - at));
        at = space + 1;
    }
    return run(words);
}

std::future<std::expected<std::string, HelperError>> PrivilegedHelperClient::start(std::vector<std::string> arguments) const {
    return std::async(std::launch::async,
                      [client = *this, words = std::move(arguments)] { return client.run(words); });
}

}  // namespace norvale::app
