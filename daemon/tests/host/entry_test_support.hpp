#pragma once
// Test support for the daemon's entry and admin commands: a pairing flow that answers what the test
// sets and remembers how it was built and called, a safeguards store without fallback copies, and
// the diagnostic log's lines as JSON.

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temporary_directory.hpp"
#include "entry/pairing_run.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"

namespace norvale::daemon::testing {

// What the fake flows were built from and asked, and what they answer.
struct FakePairing {
    PairingOutcome answer = PairingOutcome::of(PairingOutcome::Kind::stillWaiting);

    struct Call {
        std::string operation;  // "run" or "wait"
        std::string pairingCode{};
        std::string deviceName{};
    };
    std::vector<Call> calls;
    std::optional<RemoteSyncOptions> remoteSync;
    double timeoutSeconds = 0;
    double pollSeconds = 0;
    std::function<bool()> isCancelled;

    PairingRunFactory factory() {
        return [this](const PairingRunSettings& settings) -> std::unique_ptr<PairingRun> {
            remoteSync = settings.remoteSync;
            timeoutSeconds = settings.timeoutSeconds;
            pollSeconds = settings.pollSeconds;
            isCancelled = settings.isCancelled;
            return std::make_unique<Flow>(*this);
        };
    }

private:
    class Flow final : public PairingRun {
    public:
        explicit Flow(FakePairing& owner) : owner_(owner) {}
        PairingOutcome run(const std::string& pairingCode, const std::string& deviceName) override {
            owner_.calls.push_back({"run", pairingCode, deviceName});
            return owner_.answer;
        }
        PairingOutcome wait() override {
            owner_.calls.push_back({"wait"});
            return owner_.answer;
        }

    private:
        FakePairing& owner_;
    };
};

// A store that reads and writes exactly the paths it is given.
inline contracts::VantorSafeguardStore plainSafeguardStore() {
    contracts::VantorSafeguardStore::Locations locations;
    locations.systemFile = "/nonexistent/vantor-safeguards.json";
    locations.userFile = std::nullopt;
    locations.readsOnlyRootOwnedFiles = false;
    return contracts::VantorSafeguardStore(locations);
}

// Every line of a JSON-lines file, parsed; none for a missing file.
inline std::vector<contracts::coding::Json> jsonLines(const std::filesystem::path& file) {
    std::vector<contracts::coding::Json> lines;
    std::istringstream in(TemporaryDirectory::read(file));
    for (std::string line; std::getline(in, line);) lines.push_back(contracts::coding::Json::parse(line));
    return lines;
}

}  // namespace norvale::daemon::testing
