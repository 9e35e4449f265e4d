#include "native_host/lumisk_native_host_session.hpp"

#include <charconv>
#include <cmath>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/lumisk_frame_bridge.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::browser {
namespace {

using contracts::coding::Json;
using Failure = contracts::CompanionSocketTransport::Failure;

// Seconds as the shortest decimal that reads back the same, always with a fraction: 3 -> "3.0".
std::string decimalSeconds(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text.append(".0");
    return text;
}

std::string inDoubleQuotes(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string failureName(Failure::Kind kind) {
    switch (kind) {
        case Failure::Kind::connectFailed: return "connectFailed";
        case Failure::Kind::timedOut: return "timedOut";
        case Failure::Kind::decodeFailed: return "decodeFailed";
        case Failure::Kind::sendFailed: return "sendFailed";
        case Failure::Kind::emptyResponse: return "emptyResponse";
        case Failure::Kind::responseTooLarge: return "responseTooLarge";
    }
    return "sendFailed";
}

// A hello or heartbeat frame (exact type), the only frames that may name the session's browser.
bool isLivenessFrame(const Json& frame) {
    if (!frame.is_object()) return false;
    const auto type = frame.find("type");
    if (type == frame.end() || !type->is_string()) return false;
    const auto& text = type->get_ref<const std::string&>();
    return text == "hello" || text == "heartbeat";
}

std::string joinedHosts(const contracts::CompanionPipeRequest& request) {
    std::string hosts;
    if (!request.webVisits) return hosts;
    for (const auto& visit : *request.webVisits) {
        if (!hosts.empty()) hosts.push_back(',');
        hosts.append(visit.host);
    }
    return hosts;
}

}  // namespace

LumiskNativeHostSession::LumiskNativeHostSession(LumiskNativeHostTransport& transport, std::string browser,
                                                 platform::Logger logger, NativeHostBeacon* beacon)
    : transport_(transport), logger_(std::move(logger)), beacon_(beacon), browser_(std::move(browser)) {}

std::vector<std::string> LumiskNativeHostSession::handle(std::string_view frame) {
    // The bounded reader: a frame nested past its limit is undecodable, never walked.
    auto read = contracts::coding::parseJson(frame);
    if (!read || (!read->is_object() && !read->is_array())) {
        logger_.error("frame_undecodable bytes=" + std::to_string(frame.size()));
        return {};
    }
    const Json parsed = std::move(*read);

    latchBrowser(parsed);

    const auto request = contracts::LumiskFrameBridge::request(parsed, browser_);
    if (!request) return {};

    auto response = transport_.send(*request);
    if (!response) {
        logger_.error("mr_unreachable command=" + request->command + " error=" + describe(response.error()));
        if (!reportedMRUnreachable_) {
            reportedMRUnreachable_ = true;
            if (beacon_ != nullptr) beacon_->send(mrUnreachableCode(response.error()));
        }
        return {};
    }

    if (!response->error.empty()) {
        logger_.error("mr_error command=" + request->command + " error=" + response->error);
    }
    // Visited hosts tell what a child does on the web: they stay at debug level, which the system
    // log leaves out unless asked for.
    const auto verdicts = std::to_string(response->webVerdicts.size());
    if (request->command == contracts::CompanionCommand::webVisit && request->webVisits &&
        !request->webVisits->empty()) {
        logger_.debug("web_visit host=" + request->webVisits->front().host + " verdicts=" + verdicts);
    }
    if (request->command == contracts::CompanionCommand::webActivity) {
        logger_.debug("web_activity hosts=" + joinedHosts(*request) + " verdicts=" + verdicts);
    }

    std::vector<std::string> replies;
    for (const Json& verdict : contracts::LumiskFrameBridge::verdictFrames(*response)) {
        try {
            replies.push_back(verdict.dump());
        } catch (const Json::exception&) {
            // Text that is not UTF-8 cannot be written as JSON; that one frame is left out.
        }
    }
    return replies;
}

void LumiskNativeHostSession::latchBrowser(const Json& frame) {
    if (!isLivenessFrame(frame)) return;
    const auto member = frame.find("browser");
    if (member == frame.end() || !member->is_string()) return;
    std::string named = contracts::UnicodeText::lowercased(
        contracts::UnicodeText::trimmed(member->get_ref<const std::string&>()));
    if (named.empty()) return;
    if (named != browser_) logger_.info("browser=" + named + " (was " + browser_ + ")");
    browser_ = std::move(named);
}

std::string LumiskNativeHostSession::mrUnreachableCode(const LumiskNativeHostTransport::Error& error) {
    if (const auto* failure = std::get_if<Failure>(&error)) {
        if (failure->kind == Failure::Kind::connectFailed) return "n-mr-sock";
        if (failure->kind == Failure::Kind::timedOut) return "n-mr-timeout";
    }
    return "n-mr-err";
}

std::string LumiskNativeHostSession::describe(const LumiskNativeHostTransport::Error& error) {
    const auto* failure = std::get_if<Failure>(&error);
    if (failure == nullptr) return std::get<contracts::coding::CodingError>(error).message;
    const std::string name = failureName(failure->kind);
    switch (failure->kind) {
        case Failure::Kind::connectFailed:
        case Failure::Kind::decodeFailed: return name + "(" + inDoubleQuotes(failure->text) + ")";
        case Failure::Kind::timedOut: return name + "(" + decimalSeconds(failure->seconds) + ")";
        default: return name;
    }
}

}  // namespace norvale::browser
