#include "companion/companion_request_bounds.hpp"

#include <string_view>

namespace norvale::daemon::CompanionRequestBounds {
namespace {

// Collects the first field over its bound; later checks are skipped once one is found.
class BoundCheck {
public:
    BoundCheck& text(std::string_view field, std::string_view value, std::size_t limit) {
        if (!excess_ && value.size() > limit) {
            excess_ = std::string(field) + " has " + std::to_string(value.size()) + " bytes, at most " +
                      std::to_string(limit) + " are taken";
        }
        return *this;
    }
    BoundCheck& optionalText(std::string_view field, const std::optional<std::string>& value, std::size_t limit) {
        return value ? text(field, *value, limit) : *this;
    }
    BoundCheck& count(std::string_view field, std::size_t value, std::size_t limit) {
        if (!excess_ && value > limit) {
            excess_ = std::string(field) + " has " + std::to_string(value) + " entries, at most " +
                      std::to_string(limit) + " are taken";
        }
        return *this;
    }
    bool found() const { return excess_.has_value(); }
    std::optional<std::string> take() { return std::move(excess_); }

private:
    std::optional<std::string> excess_;
};

}  // namespace

std::optional<std::string> firstExcess(const contracts::CompanionPipeRequest& request) {
    BoundCheck check;
    check.text("command", request.command, maxWordBytes)
        .text("trackingKey", request.trackingKey, maxKeyBytes)
        .text("action", request.action, maxWordBytes)
        .text("executablePath", request.executablePath, maxPathBytes)
        .optionalText("clientRequestId", request.clientRequestId, maxIdBytes)
        .optionalText("appName", request.appName, maxNameBytes)
        .optionalText("browser", request.browser, maxWordBytes);
    if (const auto& answer = request.guidanceResponse) {
        check.text("guidanceResponse.messageId", answer->messageId, maxIdBytes)
            .text("guidanceResponse.selectedResponse", answer->selectedResponse, maxTextBytes)
            .text("guidanceResponse.action", answer->action, maxWordBytes);
    }
    if (const auto& visits = request.webVisits) {
        check.count("webVisits", visits->size(), maxWebVisits);
        for (std::size_t i = 0; i < visits->size() && !check.found(); ++i) {
            const std::string at = "webVisits[" + std::to_string(i) + "].";
            const contracts::CompanionWebVisit& visit = (*visits)[i];
            check.text(at + "host", visit.host, maxHostBytes)
                .text(at + "registrableDomain", visit.registrableDomain, maxHostBytes)
                .text(at + "browser", visit.browser, maxWordBytes);
        }
    }
    if (const auto& beat = request.lumiskLiveness) {
        check.text("lumiskLiveness.kind", beat->kind, maxWordBytes)
            .text("lumiskLiveness.browser", beat->browser, maxWordBytes)
            .text("lumiskLiveness.extensionVersion", beat->extensionVersion, maxWordBytes);
    }
    if (const auto& result = request.webVerdictResult) {
        check.text("webVerdictResult.decisionId", result->decisionId, maxIdBytes)
            .text("webVerdictResult.host", result->host, maxHostBytes)
            .text("webVerdictResult.action", result->action, maxWordBytes)
            .text("webVerdictResult.outcome", result->outcome, maxWordBytes)
            .optionalText("webVerdictResult.surface", result->surface, maxWordBytes)
            .optionalText("webVerdictResult.reason", result->reason, maxTextBytes)
            .text("webVerdictResult.browser", result->browser, maxWordBytes);
    }
    if (const auto& edge = request.sessionLockEdge) check.text("sessionLockEdge.edge", edge->edge, maxWordBytes);
    return check.take();
}

}  // namespace norvale::daemon::CompanionRequestBounds
