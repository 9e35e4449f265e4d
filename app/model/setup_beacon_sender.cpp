#include "model/setup_beacon_sender.hpp"

#include <utility>

namespace norvale::app {
namespace {

class ForwardingSetupBeaconSender final : public SetupBeaconSender {
public:
    ForwardingSetupBeaconSender(std::optional<contracts::Url> origin, SetupBeacon::Services services)
        : beacon_(std::move(origin), services) {}

    void send(std::vector<std::string> codes) override { beacon_.send(std::move(codes)); }
    void sendBeforeQuitting(std::vector<std::string> codes, double limitSeconds) override {
        beacon_.sendBeforeQuitting(std::move(codes), limitSeconds);
    }
    void openLeavingSurvey(double limitSeconds) override {
        beacon_.openLeavingSurvey(limitSeconds, [this](const std::string& url, UrlOpener::Done done) {
            beacon_.openInBrowser(url, std::move(done));
        });
    }

private:
    SetupBeacon beacon_;
};

}  // namespace

std::unique_ptr<SetupBeaconSender> makeSetupBeaconSender(std::string_view serviceUrl, SetupBeacon::Services services) {
    return std::make_unique<ForwardingSetupBeaconSender>(
        SetupBeacon::originFor(serviceUrl, SetupBeacon::runningExecutable()), services);
}

}  // namespace norvale::app
