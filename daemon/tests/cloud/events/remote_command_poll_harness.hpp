#pragma once
// Test support for the parent command poll: a client of the fake cloud service with a fixed
// session for device "dev/1", the service's command queue, and every collaborator of the poll as a
// recorder (the diagnostic records, the applied notices, the wiper, the policy refresh and account
// report).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/quiet_remote_sync_sink.hpp"
#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/local_account_report.hpp"
#include "cloud/events/remote_command_applicator.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/events/remote_command_poll.hpp"
#include "command_endpoints.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"

namespace norvale::daemon::remote_command_poll_support {

using namespace std::chrono;
using fake_cloud::Behaviour;
using Json = nlohmann::json;

inline const system_clock::time_point pollNow = sys_days{year{2026} / 12 / 14} + hours(10);

// The command records and local-wipe records written, each as one line.
class CommandRecordSink final : public testing::QuietRemoteSyncSink {
public:
    // "type|id|result|message|key=value,key=value"
    void writeRemoteCommandApply(const Text& type, const Text& id, const Text& result, const Text& message,
                                 const std::map<std::string, std::string>& details) override {
        std::string line = type + "|" + id + "|" + result + "|" + message + "|";
        for (const auto& [key, value] : details) line += (line.ends_with('|') ? "" : ",") + key + "=" + value;
        commands.push_back(std::move(line));
    }
    // "status|trigger|device|command"
    void writeLocalWipe(const Text& status, const Text& trigger, const Text& deviceId, const OptionalText& commandId,
                        const OptionalText&) override {
        wipes.push_back(status + "|" + trigger + "|" + deviceId + "|" + commandId.value_or("-"));
    }
    std::vector<std::string> commands;
    std::vector<std::string> wipes;
};

// Each applied command's id, and how many acknowledgements the service had by then.
class AppliedRecorder final : public RemoteCommandAppliedSink {
public:
    explicit AppliedRecorder(const fake_cloud::CommandEndpoints& endpoints) : endpoints_(endpoints) {}
    void commandApplied(const std::string& commandId) override {
        applied.push_back(commandId + "@" + std::to_string(endpoints_.acks().size()));
    }
    std::vector<std::string> applied;

private:
    const fake_cloud::CommandEndpoints& endpoints_;
};

class FakeWiper final : public LocalStateWiping {
public:
    explicit FakeWiper(const fake_cloud::CommandEndpoints& endpoints) : endpoints_(endpoints) {}
    std::expected<void, LocalWipeError> beginWipe(std::string_view trigger, std::string_view deviceId,
                                                  std::optional<std::string> commandId) override {
        begun.push_back(std::string(trigger) + "|" + std::string(deviceId) + "|" + commandId.value_or("-") + "@" +
                        std::to_string(endpoints_.acks().size()));
        if (refuse) return std::unexpected(LocalWipeError{"write_failed", "safeguards file is read-only"});
        return {};
    }
    void restart() override { restarts.push_back(endpoints_.acks().size()); }

    bool refuse = false;
    std::vector<std::string> begun;
    std::vector<std::size_t> restarts;  // acknowledgements the service had at each restart

private:
    const fake_cloud::CommandEndpoints& endpoints_;
};

class FakeServiceOperations final : public RemoteCommandServiceOperations {
public:
    std::expected<void, RemoteExchangeError> refreshPolicyBundle(std::stop_token) override {
        ++refreshes;
        if (refreshFailure) return std::unexpected(*refreshFailure);
        return {};
    }
    std::expected<LocalAccountReportResult, RemoteExchangeError> uploadLocalAccounts(
        std::string_view trigger, const std::optional<std::string>& commandId, bool allowHeartbeat,
        system_clock::time_point now, std::stop_token) override {
        reports.push_back(std::string(trigger) + "|" + commandId.value_or("-") + "|" + (allowHeartbeat ? "heartbeat" : "-") +
                          "|" + std::to_string(duration_cast<seconds>(now - pollNow).count()));
        if (reportFailure) return std::unexpected(*reportFailure);
        return LocalAccountReportResult{.scanId = "s", .trigger = std::string(trigger), .status = reportStatus};
    }

    std::optional<RemoteExchangeError> refreshFailure;
    std::optional<RemoteExchangeError> reportFailure;
    std::string reportStatus = "uploaded";
    int refreshes = 0;
    std::vector<std::string> reports;
};

// A client of the fake service with a fixed session for device "dev/1" and every collaborator of
// the command poll as a recorder.
struct CommandPollHarness {
    fake_cloud::FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    fake_cloud::CommandEndpoints endpoints{cloud};
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    CommandRecordSink records;
    AppliedRecorder applied{endpoints};
    FakeWiper wiper{endpoints};
    FakeServiceOperations services;
    RemoteSyncClient::Dependencies dependencies = [this] {
        RemoteSyncClient::Dependencies d;
        d.options.enabled = true;
        d.options.baseUrl = cloud.origin();
        d.options.deviceId = "dev/1";
        d.options.accessToken = "access-1";
        d.http = &http;
        d.apiVersionGate = &gate;
        d.tokenExchangeGate = &exchanges;
        d.userAgent = "norvale-test";
        d.diagnostics = &records;
        d.localStateWiper = &wiper;
        d.refreshBackoff = RefreshBackoffEnvironment::live();
        d.refreshBackoff.now = [] { return pollNow; };
        return d;
    }();
    RemoteCommandPoll::Dependencies pollDependencies{.appliedSink = &applied, .commandServices = &services};
    std::unique_ptr<RemoteSyncClient> built;
    std::unique_ptr<RemoteCommandPoll> builtPoll;

    CommandPollHarness() { cloud.acceptToken("access-1"); }

    RemoteSyncClient& client() {
        if (!built) built = std::make_unique<RemoteSyncClient>(dependencies);
        return *built;
    }
    std::expected<void, RemoteExchangeError> poll() {
        if (!builtPoll) builtPoll = std::make_unique<RemoteCommandPoll>(client(), pollDependencies);
        return builtPoll->pollPendingCommands();
    }
    void enqueue(std::string id, std::string type, Json payload = Json::object()) {
        endpoints.enqueue({{"command_id", std::move(id)}, {"command_type", std::move(type)}, {"payload", std::move(payload)}});
    }
    // "id result message" of every acknowledgement, in order.
    std::vector<std::string> acks() const {
        std::vector<std::string> out;
        for (const auto& ack : endpoints.acks()) {
            out.push_back(ack.commandId + " " + ack.body.value("result", "?") + " " + ack.body.value("message", "?"));
        }
        return out;
    }
};

inline std::string failureText(const std::expected<void, RemoteExchangeError>& outcome) {
    return outcome ? "success" : message(outcome.error());
}

}  // namespace norvale::daemon::remote_command_poll_support
