// The coordinator's construction, its pure helpers, verdict results, and the operations whose
// work other parts of the web filter bring.

#include <cstdint>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"

namespace norvale::daemon {
namespace {

platform::Logger lumiskLogger(platform::LogSink* sink) {
    return daemonLogger(LogCategory::lumisk, sink);
}

constexpr std::string_view softBlockActionType = "web_soft_block";
constexpr std::string_view warnActionType = "web_warn";

bool sameIgnoringAsciiCase(std::string_view text, std::string_view lowerCaseWord) {
    if (text.size() != lowerCaseWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCaseWord[i]) return false;
    }
    return true;
}

}  // namespace

LumiskCoordinator::LumiskCoordinator(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), logger_(lumiskLogger(dependencies_.logSink)) {}

std::string LumiskCoordinator::normalizedName(std::string_view name) {
    return contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(name));
}

std::int64_t LumiskCoordinator::syntheticProcessId(std::string_view subjectPlatformId, std::string_view host) {
    std::uint32_t hash = 0x811C9DC5u;
    const auto mix = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            hash ^= static_cast<std::uint8_t>(c);
            hash *= 16777619u;
        }
    };
    mix(subjectPlatformId);
    mix("|");
    mix(normalizedName(host));
    // Above every real pid, and the same for the same child and host on every start.
    return 0x40000000 + static_cast<std::int64_t>(hash & 0x3FFFFFFFu);
}

LumiskCoordinator::Verdict LumiskCoordinator::verdict(std::string_view host,
                                                      const std::vector<PolicyCoreActionRequest>& actions) {
    const PolicyCoreActionRequest* softBlock = nullptr;
    const PolicyCoreActionRequest* warn = nullptr;
    for (const PolicyCoreActionRequest& action : actions) {
        if (softBlock == nullptr && sameIgnoringAsciiCase(action.actionType, softBlockActionType)) softBlock = &action;
        if (warn == nullptr && sameIgnoringAsciiCase(action.actionType, warnActionType)) warn = &action;
    }
    const PolicyCoreActionRequest* chosen = softBlock != nullptr ? softBlock : warn;
    Verdict made;
    made.isSoftBlock = softBlock != nullptr;
    made.verdict.host = std::string(host);
    made.verdict.action = std::string(softBlock != nullptr ? softBlockAction : warn != nullptr ? warnAction : allowAction);
    if (chosen == nullptr) {
        made.verdict.trackingKey = "web:domain:" + std::string(host);
        return made;
    }
    made.verdict.trackingKey = chosen->trackingKey;
    made.verdict.remainingSeconds = chosen->remainingSeconds;
    made.verdict.message = chosen->message.value_or("");
    return made;
}

void LumiskCoordinator::handleWebVerdictResult(std::string_view subjectPlatformId,
                                               const contracts::CompanionWebVerdictResult& result,
                                               contracts::Timestamp receivedAtUtc) {
    if (subjectPlatformId.empty() || result.decisionId.empty()) return;
    std::string_view event;
    if (result.outcome == contracts::CompanionWebVerdictResult::applied) {
        event = LumiskDiagnosticEvent::webVerdictApplied;
    } else if (result.outcome == contracts::CompanionWebVerdictResult::applyFailed) {
        event = LumiskDiagnosticEvent::webVerdictApplyFailed;
    } else {
        return;
    }
    // The extension's own time is not used: the daemon's receipt is the one it can vouch for.
    dependencies_.diagnostics->write(event, WebVerdictResultRecord{
                                                .decisionId = result.decisionId,
                                                .host = normalizedName(result.host),
                                                .subjectPlatformId = std::string(subjectPlatformId),
                                                .browser = normalizedName(result.browser),
                                                .action = result.action,
                                                .surface = {result.surface},
                                                .reason = {result.reason},
                                                .occurredAtUtc = receivedAtUtc,
                                            });
}

}  // namespace norvale::daemon
