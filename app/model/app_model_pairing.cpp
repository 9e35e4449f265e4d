// Pairing this machine with the family account from the app: "pair" sends the parent's code and
// waits a while for the approval, "pair-wait" waits again later, and the parent may give up on a
// wait to type another code. The root helper does the talking to the service; the app reads only
// its verdict line. Waits may overlap: pairingWaitRun tells the current one from stale ones.

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/app_model.hpp"
#include "model/pairing_cancel_file.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::app {
namespace {

using HelperRun = std::expected<std::string, HelperError>;

constexpr std::size_t pairingCodeLength = 6;
constexpr std::string_view noVerdictText = "the helper gave no verdict";

std::size_t characterCount(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::ranges::count_if(utf8, [](unsigned char byte) { return (byte & 0xC0) != 0x80; }));
}

// What a finished run said. A run that failed may still have printed its verdict before it ended
// with an error status, so its text is searched too.
PairingVerdict verdictOf(const HelperRun& ran) {
    const std::string_view text = ran ? std::string_view(*ran) : std::string_view(ran.error().description());
    if (auto verdict = PairingVerdict::parse(text)) return *verdict;
    return PairingVerdict{PairingVerdict::Kind::failed, ran ? std::string(noVerdictText) : ran.error().description()};
}

bool authorizationCancelled(const HelperRun& ran) {
    return !ran && ran.error().kind() == HelperError::Kind::cancelled;
}

std::optional<std::string> pairBeacon(PairingVerdict::Kind kind) {
    using K = PairingVerdict::Kind;
    switch (kind) {
    case K::paired:
        return "a-w-ok";
    case K::invalidCode:
        return "a-p-bad";
    case K::rejected:
        return "a-w-no";
    case K::expired:
        return "a-w-exp";
    case K::stillWaiting:
        return "a-w-slow";
    case K::cancelled:
        return "a-w-cancel";
    case K::failed:
        return "a-p-err";
    }
    return std::nullopt;
}

// A resumed wait reports only what the parent did on the other side; its own errors and a bad code
// (which a wait cannot produce) send nothing.
std::optional<std::string> waitBeacon(PairingVerdict::Kind kind) {
    using K = PairingVerdict::Kind;
    if (kind == K::failed || kind == K::invalidCode) return std::nullopt;
    return pairBeacon(kind);
}

// Where this run's cancel file goes; the error text when the private folder cannot be used.
std::expected<std::filesystem::path, std::string> newCancelPath(
    const std::function<std::expected<UserTemporaryFolder, TemporaryFolderError>()>& temporaryFolder) {
    const auto folder = temporaryFolder();
    if (!folder) return std::unexpected(folder.error().message);
    return PairingCancelFile::newPath(folder->path());
}

}  // namespace

std::string AppModel::pairingDeviceName() const {
    if (!contracts::UnicodeText::trimmed(deviceName()).empty()) return deviceName();
    if (!contracts::UnicodeText::trimmed(services_.hostName).empty()) return services_.hostName;
    return "Mac";
}

void AppModel::publishPairedConfiguration() {
    safeguards.set(system_.loadSafeguards());
    // The settings-saved beacon compares against what pairing just wrote, not against the old values.
    savedRemote = remoteSettings();
}

void AppModel::pairDevice() {
    const std::string code = PairingVerdict::cleanCode(pairingCode());
    if (characterCount(code) != pairingCodeLength) {
        enrollmentMessage.set("Type the 6-digit pairing code from the web site or the Android app.");
        pairingSuccess.set(false);
        return;
    }
    const std::string name = pairingDeviceName();
    const auto cancelPath = newCancelPath(services_.temporaryFolder);
    if (!cancelPath) {
        // Nothing reached the service, so there is no claim to remember.
        enrollmentMessage.set(PairingVerdict{PairingVerdict::Kind::failed, cancelPath.error()}.message());
        pairingSuccess.set(false);
        sendOne("a-p-err");
        return;
    }
    pairingCancelFile = *cancelPath;
    isPairing.set(true);
    pairingSuccess.set(false);
    enrollmentMessage.set("Approve this Mac in the Norvale app on your phone.");
    claimNote.record(services_.clock.now());

    std::vector<std::string> arguments{"pair", code, name, pairingApiUrl(), cancelPath->string()};
    background().runFor(
        [helper = services_.helper, arguments = std::move(arguments)] { return helper.run(arguments); },
        [this, path = *cancelPath](HelperRun ran) {
            if (authorizationCancelled(ran)) {
                sendOne("a-p-auth");
                claimNote.remove();
                isPairing.set(false);
                enrollmentMessage.set("Pairing this Mac needs an administrator password.");
            } else {
                const auto verdict = verdictOf(ran);
                if (auto beacon = pairBeacon(verdict.kind)) sendOne(std::move(*beacon));
                isPairing.set(false);
                enrollmentMessage.set(verdict.message());
                pairingWait.set(claimNote.settle(verdict, false, services_.clock.now()));
                if (verdict.kind == PairingVerdict::Kind::paired) {
                    publishPairedConfiguration();
                    pairingCode.set("");
                    pairingSuccess.set(true);
                    refreshHealth();
                }
            }
            pairingCancelFile.reset();
            PairingCancelFile::remove(path);
        });
}

void AppModel::resumePairingWait() {
    if (!pairingWait() || pairingWait()->isChecking) return;
    const std::string name = pairingDeviceName();
    const auto cancelPath = newCancelPath(services_.temporaryFolder);
    const std::int64_t run = ++pairingWaitRun;
    pairingCancelFile = cancelPath ? std::optional(*cancelPath) : std::nullopt;
    const bool endedBefore = pairingWait()->waitEnded;
    pairingWait.set(PairingWaitScreen{"Checking for your approval\u2026", true, endedBefore});

    auto finish = [this, run, endedBefore, path = cancelPath.value_or(std::filesystem::path())](HelperRun ran) {
        const bool current = pairingWaitRun == run;
        if (authorizationCancelled(ran)) {
            // The claim stays: the parent may still approve, and the next check will see it.
            if (current) pairingWait.set(PairingWaitScreen{"Waiting asks for an administrator password.", false, endedBefore});
        } else if (current) {
            const auto verdict = verdictOf(ran);
            if (auto beacon = waitBeacon(verdict.kind)) sendOne(std::move(*beacon));
            pairingWait.set(claimNote.settle(verdict, true, services_.clock.now()));
            pairingSuccess.set(false);
            if (!pairingWait()) enrollmentMessage.set(verdict.message());
            if (verdict.kind == PairingVerdict::Kind::paired) {
                // The code field is left as it is: this wait did not send it.
                publishPairedConfiguration();
                pairingSuccess.set(true);
                refreshHealth();
            }
        }
        if (current) pairingCancelFile.reset();
        if (!path.empty()) PairingCancelFile::remove(path);
    };
    if (!cancelPath) {
        // Without its private folder the wait cannot be cancelled, so it does not start.
        finish(std::unexpected(HelperError::helperFailed(cancelPath.error())));
        return;
    }
    std::vector<std::string> arguments{"pair-wait", name, pairingApiUrl(), cancelPath->string()};
    background().runFor([helper = services_.helper, arguments = std::move(arguments)] { return helper.run(arguments); },
                        std::move(finish));
}

void AppModel::useDifferentPairingCode() {
    if (pairingWait() && pairingWait()->isChecking && pairingCancelFile) {
        // Tells the running wait to stop; should the file not be made, the wait still ends on its own
        // and its result is ignored below.
        (void)PairingCancelFile::create(*pairingCancelFile);
    }
    ++pairingWaitRun;
    pairingCancelFile.reset();
    claimNote.remove();
    pairingWait.set(std::nullopt);
    enrollmentMessage.set("");
}

}  // namespace norvale::app
