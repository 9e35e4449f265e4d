#include "safari_extension/lumisk_relay.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/lumisk_frame_bridge.hpp"
#include "safari_extension/xpc_lumisk_mr_client.hpp"

namespace norvale::browser {
namespace {

namespace Bridge = contracts::LumiskFrameBridge;

platform::Logger makeLogger(platform::LogSink* sink) {
    const std::string subsystem(LumiskRelay::logSubsystem);
    const std::string category(LumiskRelay::logCategory);
    return sink ? platform::Logger(subsystem, category, *sink) : platform::Logger(subsystem, category);
}

}  // namespace

std::string_view rawValue(LumiskRelayOutcome outcome) {
    switch (outcome) {
        case LumiskRelayOutcome::ignored: return "ignored";
        case LumiskRelayOutcome::delivered: return "delivered";
        case LumiskRelayOutcome::mrUnreachable: return "mrUnreachable";
        case LumiskRelayOutcome::undecodable: return "undecodable";
    }
    return "ignored";
}

LumiskRelay::LumiskRelay(LumiskMRClient& client, platform::LogSink* sink) : client_(client), logger_(makeLogger(sink)) {}

LumiskRelay& LumiskRelay::shared() {
    static XPCLumiskMRClient client = [] {
        const char* socket = std::getenv("NORVALE_VANTOR_SOCKET");
        return XPCLumiskMRClient(XPCLumiskMRClient::machServiceName,
                                 XPCLumiskMRClient::runFolder(socket ? std::optional<std::string>(socket) : std::nullopt),
                                 XPCLumiskMRClient::extensionTimeout);
    }();
    static LumiskRelay relay(client);
    return relay;
}

void LumiskRelay::relay(const contracts::coding::Json& frame, Completion completion) const {
    const auto request = Bridge::request(frame, browser);
    if (!request) return completion(Bridge::reply(std::nullopt), LumiskRelayOutcome::ignored);
    auto encoded = contracts::CompanionCoding::makeEncoder().encode(*request);
    if (!encoded) return completion(Bridge::reply(std::nullopt), LumiskRelayOutcome::ignored);

    client_.send(std::move(*encoded), [logger = logger_, command = request->command,
                                       completion = std::move(completion)](std::optional<std::string> reply) {
        if (!reply) {
            logger.error("mr_unreachable command=" + command);
            return completion(Bridge::reply(std::nullopt), LumiskRelayOutcome::mrUnreachable);
        }
        auto response = contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeResponse>(*reply);
        if (!response) {
            logger.error("mr_reply_undecodable command=" + command + " bytes=" + std::to_string(reply->size()));
            return completion(Bridge::reply(std::nullopt), LumiskRelayOutcome::undecodable);
        }
        if (!response->error.empty()) logger.error("mr_error command=" + command + " error=" + response->error);
        completion(Bridge::reply(std::optional(std::move(*response))), LumiskRelayOutcome::delivered);
    });
}

}  // namespace norvale::browser
