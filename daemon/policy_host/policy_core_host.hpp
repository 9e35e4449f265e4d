#pragma once
// The daemon's one way into the policy engine. The host owns the engine handle, creates the engine
// from its configuration on the first operation that needs it (and tries again on the next one as
// long as creation fails), writes each request document, makes the C call, copies and frees the
// result buffer at once, reads the result, and reports every failure as one `PolicyCoreError`.
//
// Operations run one at a time: each holds the host's lock from its first to its last engine call,
// so the engine is never called twice at once and an export-edit-import (setUsage, screen-time
// tracking) never loses a concurrent event. Events, ticks, status queries and exports read their
// answer after letting the lock go: reading it touches no engine, and the next caller need not
// wait for it. No failure destroys or replaces the engine; it is
// destroyed with the host.
//
// Every engine call that may change the engine's state (an event, a tick, a policy, an import,
// hence a usage edit or a screen-time start) moves the host's state version, so a status read at
// one version still holds while the version stays, until time moves it on.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_bundle_installing.hpp"
#include "policy_host/policy_core_error.hpp"
#include "policy_host/policy_core_event_documents.hpp"
#include "policy_host/policy_core_event_submitting.hpp"
#include "policy_host/policy_core_library.hpp"
#include "policy_host/policy_core_operation_results.hpp"
#include "policy_host/policy_core_processing_result.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"
#include "policy_host/policy_usage_setting.hpp"
#include "policy_host/screen_time_snapshot_editor.hpp"

namespace norvale::daemon {

class PolicyCoreHost final : public PolicyBundleInstalling, public PolicyCoreEventSubmitting, public PolicyUsageSetting {
public:
    struct Configuration {
        std::string deviceId{};
        std::string dayResetTimeLocal{};                      // "HH:mm" or "HH:mm:ss"
        std::vector<std::int64_t> warningThresholdSeconds{};  // sent unchanged; the engine normalizes
        std::int64_t leaseDurationSeconds = 300;              // always sent
    };

    using ScreenTimeAnchor = PolicyCoreScreenTimeAnchor;

    // What the host needs of the machine. Every reference must outlive the host.
    struct Platform {
        PolicyCoreLibrary& library;
        const platform::LocalTimeOffset& localTimeOffset;  // the local offset of each request's moment
        const platform::WallClock& wallClock;              // for a screen-time start that cannot be read
        std::function<std::string()> newUuid;              // canonical UUID text, for event ids
    };

    template <class T>
    using Result = std::expected<T, PolicyCoreError>;

    // Makes no engine call.
    PolicyCoreHost(Configuration configuration, Platform platform);
    // Destroys the engine if one was created.
    ~PolicyCoreHost() override;

    PolicyCoreHost(const PolicyCoreHost&) = delete;
    PolicyCoreHost& operator=(const PolicyCoreHost&) = delete;

    const Configuration& configuration() const { return configuration_; }

    // Moves on after every engine call that may have changed the engine's state, while that
    // operation still holds the host: read before a status query, an unchanged version afterwards
    // means no change was made since the query.
    std::uint64_t stateVersion() const { return stateVersion_.load(std::memory_order_acquire); }

    // Installs `bundle` (either dialect, passed on unchanged) as the engine's policy.
    Result<PolicyCorePolicyReplaceResult> replacePolicyBundle(std::string_view bundle);

    // Hands the engine one event of `eventType` with `payload` (a record of
    // policy_core_event_documents.hpp). The envelope gets a new event id and the local offset at
    // `occurredAtUtc`.
    template <contracts::coding::DescribedRecord Payload>
    Result<PolicyCoreProcessingResult> submitEvent(std::string_view eventType, std::string_view source,
                                                   contracts::Timestamp occurredAtUtc, const Payload& payload,
                                                   std::optional<std::int64_t> sequenceNumber = std::nullopt) {
        Result<std::string> answer;
        {
            std::lock_guard lock(mutex_);
            const PolicyCoreEventEnvelope<Payload> envelope{
                .eventId = newEventId(),
                .eventType = std::string(eventType),
                .source = std::string(source),
                .sequenceNumber = sequenceNumber,
                .occurredAtUtc = occurredAtUtc,
                .localOffsetMinutes = localOffsetMinutes(occurredAtUtc),
                .payload = payload,
            };
            auto encoded = encoder_.encode(envelope);
            if (!encoded) return std::unexpected(PolicyCoreError::fromCoding(encoded.error()));
            answer = submitEventLocked(*encoded);
        }
        return decodeAnswer<PolicyCoreProcessingResult>(answer);
    }

    // PolicyCoreEventSubmitting: submitEvent() with "process_started" or "process_stopped".
    Submitted submitProcessStarted(std::string_view source, contracts::Timestamp occurredAtUtc,
                                   const PolicyCoreProcessStartedPayload& payload) override {
        return submitEvent("process_started", source, occurredAtUtc, payload);
    }
    Submitted submitProcessStopped(std::string_view source, contracts::Timestamp occurredAtUtc,
                                   const PolicyCoreProcessStoppedPayload& payload) override {
        return submitEvent("process_stopped", source, occurredAtUtc, payload);
    }

    // Runs a timer tick; the daemon's monitoring sends the reason "usage_flush".
    Result<PolicyCoreProcessingResult> tick(std::string_view reason, contracts::Timestamp occurredAtUtc);

    // How the child stands at `occurredAtUtc`.
    Result<PolicyCoreStatusSnapshot> queryStatus(std::string_view subjectPlatformId, contracts::Timestamp occurredAtUtc,
                                                 bool includeRuntimeIds);

    // The engine's whole runtime state, as the bytes of its "core_snapshot" document. Bytes that
    // are not such a document fail with "decode_failed", so they are never stored as a snapshot.
    Result<std::string> exportSnapshot();

    // Replaces the engine's runtime state with `snapshot` (passed on unchanged); all or nothing.
    Result<PolicyCoreSnapshotImportResult> importSnapshot(std::string_view snapshot);

    // Sets the child's foreground use of `trackingKey` on `usageDate` to `foregroundSeconds` (a
    // negative figure: 0), with no background or idle use, by exporting, editing and importing.
    Result<void> setUsage(std::string_view subjectPlatformId, std::string_view trackingKey, std::string_view usageDate,
                          std::int64_t foregroundSeconds) override;

    // The screen-time pseudo processes the engine holds, in its order.
    Result<std::vector<ScreenTimeAnchor>> getScreenTimeAnchors();

    // Makes sure the child's activity at the device counts against a device or global screen-time
    // limit: when the child has such a limit with time left and no screen session with a live
    // process, adds the pseudo process `processId` named `rawProcessName`, a screen session from
    // `activityStartedUtc` and the foreground process, and imports the result. `isProcessAlive`
    // (may be empty: every process alive) is called on the caller's thread without the host's lock.
    // True when the engine's state was changed; false when nothing was to be done, or when
    // `processId` is below 1 or the subject is empty (then the engine is not called). `source` is
    // for the caller's records only.
    Result<bool> ensureScreenTimeTracked(std::string_view subjectPlatformId, std::int64_t processId,
                                         std::string_view rawProcessName, contracts::Timestamp activityStartedUtc,
                                         contracts::Timestamp observedUtc, std::string_view source,
                                         const std::function<bool(std::int64_t)>& isProcessAlive = {});

    // PolicyBundleInstalling: replacePolicyBundle with its result dropped; a failure carries the
    // PolicyCoreError's code and message.
    std::expected<void, PolicyBundleInstallError> installPolicyBundle(std::string_view bundle) override;

private:
    // One C function called with the handle, a request (absent for the export) and a buffer.
    using NativeCall = std::function<std::int32_t(void* handle, NorvaleBuffer* out)>;

    // Everything below runs with mutex_ held, so the platform's facilities are asked one at a time.
    std::string newEventId() const;
    std::int64_t localOffsetMinutes(contracts::Timestamp instant) const;
    // The engine's answer to `event`, not yet read.
    Result<std::string> submitEventLocked(const std::string& event);
    Result<void> ensureInitialized();
    // After an engine call that may have changed the engine's state.
    void noteStateChanged() { stateVersion_.fetch_add(1, std::memory_order_acq_rel); }
    // Calls `call`, copies and frees its buffer: the copied bytes, or the error the return code and
    // bytes describe.
    Result<std::string> callNative(const NativeCall& call);
    // Reads R from the answer of a native call, or passes its failure on. Needs no lock.
    template <class R>
    Result<R> decodeAnswer(const Result<std::string>& answer) const;
    struct ExportedSnapshot {
        std::string bytes;
        contracts::coding::Json document;  // the bytes read: an object whose "type" is "core_snapshot"
    };
    Result<ExportedSnapshot> exportLocked();
    // The engine's export, not yet read.
    Result<std::string> exportBytesLocked();
    // Reads exported bytes, refusing any that are not a snapshot document. Needs no lock.
    static Result<ExportedSnapshot> checkedSnapshot(Result<std::string> bytes);
    Result<PolicyCoreSnapshotImportResult> importLocked(std::string_view snapshot);
    // The engine's answer to the status query, not yet read.
    Result<std::string> queryStatusLocked(std::string_view subjectPlatformId, contracts::Timestamp occurredAtUtc,
                                          bool includeRuntimeIds);

    // The error of a C function that returned `returnCode` with `bytes` in its buffer.
    static PolicyCoreError makeError(const std::string& bytes, std::int32_t returnCode,
                                     const contracts::coding::Decoder& decoder);

    const Configuration configuration_;
    const Platform platform_;
    const contracts::coding::Encoder encoder_;
    const contracts::coding::Decoder decoder_;

    std::mutex mutex_;     // one operation at a time
    void* handle_ = nullptr;  // the engine, once created
    std::atomic<std::uint64_t> stateVersion_{0};
};

}  // namespace norvale::daemon
