#pragma once
// The payloads of the diagnostic events that the service host writes about its own start and end:
// how the start was counted, what the integrity-protection probe found, what the secret stores did
// to their files, and the watchdog's exit. Field names become the log's snake_case keys; an absent
// optional is left out.

#include <cstdint>
#include <optional>
#include <string>

#include "beacon/vantor_beacon_state.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/system_integrity_protection.hpp"

namespace norvale::daemon {

// "vantor_start_recorded"
struct VantorStartRecord {
    bool uncleanPrevious = false;
    std::int64_t startsSinceBoot = 0;
    bool beaconSent = false;  // a start beacon is due and handed to the beacon sender
    std::optional<std::int64_t> watchdogStallSeconds{};

    static VantorStartRecord from(const VantorBeaconState::StartOutcome& outcome) {
        return {outcome.uncleanPrevious, outcome.startsSinceBoot, outcome.shouldSend, outcome.watchdogStallSeconds};
    }

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorStartRecord;
        return record<R>(required("uncleanPrevious", &R::uncleanPrevious),
                         required("startsSinceBoot", &R::startsSinceBoot), required("beaconSent", &R::beaconSent),
                         optional("watchdogStallSeconds", &R::watchdogStallSeconds));
    }
};

// "system_integrity_protection"
struct SystemIntegrityProtectionRecord {
    std::string systemIntegrityProtection{};         // "enabled", "disabled" or "unknown"
    std::optional<std::int64_t> csrActiveConfig{};   // unsigned 32-bit; absent when unknown
    std::optional<std::string> reason{};             // only when unknown

    static SystemIntegrityProtectionRecord from(const platform::SystemIntegrityProtectionState& state) {
        SystemIntegrityProtectionRecord out{std::string(state.token()), std::nullopt, std::nullopt};
        if (const auto config = state.activeConfig()) out.csrActiveConfig = *config;
        if (state.kind() == platform::SystemIntegrityProtectionState::Kind::unknown) out.reason = state.reason();
        return out;
    }

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SystemIntegrityProtectionRecord;
        return record<R>(required("systemIntegrityProtection", &R::systemIntegrityProtection),
                         optional("csrActiveConfig", &R::csrActiveConfig), optional("reason", &R::reason));
    }
};

// "credential_store_checked"
struct CredentialStoreChecked {
    std::string path{};
    bool exists = false;
    std::optional<std::string> fileMode{};       // four octal digits ("0600"), when the file exists
    std::optional<std::string> directoryMode{};  // the same of its directory, when that exists
    std::optional<std::int64_t> owner{};         // the file's owner uid, when the file exists

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = CredentialStoreChecked;
        return record<R>(required("path", &R::path), required("exists", &R::exists),
                         optional("fileMode", &R::fileMode), optional("directoryMode", &R::directoryMode),
                         optional("owner", &R::owner));
    }
};

// "credential_store_hardened"
struct CredentialStoreHardened {
    std::string path{};
    std::string kind{};  // "file" or "directory"
    std::string modeBefore{};
    std::string modeAfter{};
    std::int64_t ownerBefore = 0;
    std::int64_t ownerAfter = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = CredentialStoreHardened;
        return record<R>(required("path", &R::path), required("kind", &R::kind), required("modeBefore", &R::modeBefore),
                         required("modeAfter", &R::modeAfter), required("ownerBefore", &R::ownerBefore),
                         required("ownerAfter", &R::ownerAfter));
    }
};

// "credential_store_migrated"
struct CredentialStoreMigrated {
    std::string path{};
    std::string from = "keychain";
    bool copied = false;
    bool legacyDeleted = false;
    std::optional<std::string> legacyDeleteError{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = CredentialStoreMigrated;
        return record<R>(required("path", &R::path), required("from", &R::from), required("copied", &R::copied),
                         required("legacyDeleted", &R::legacyDeleted),
                         optional("legacyDeleteError", &R::legacyDeleteError));
    }
};

// "monitor_watchdog_exit"
struct WatchdogExitRecord {
    std::int64_t stallSeconds = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        return record<WatchdogExitRecord>(required("stallSeconds", &WatchdogExitRecord::stallSeconds));
    }
};

}  // namespace norvale::daemon
