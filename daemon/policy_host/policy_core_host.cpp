#include "policy_host/policy_core_host.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"
#include "policy_host/policy_core_requests.hpp"
#include "policy_host/snapshot_usage_editor.hpp"

namespace norvale::daemon {
namespace {

const std::uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Frees a result buffer when the host is done with it, also when copying it fails.
class BufferRelease {
public:
    BufferRelease(PolicyCoreLibrary& library, NorvaleBuffer& buffer) : library_(library), buffer_(buffer) {}
    ~BufferRelease() {
        library_.freeBuffer(buffer_.pointer, buffer_.length);
        buffer_ = NorvaleBuffer{nullptr, 0};
    }
    BufferRelease(const BufferRelease&) = delete;
    BufferRelease& operator=(const BufferRelease&) = delete;

private:
    PolicyCoreLibrary& library_;
    NorvaleBuffer& buffer_;
};

std::string copyOf(const NorvaleBuffer& buffer) {
    if (buffer.pointer == nullptr || buffer.length == 0) return {};
    return std::string(reinterpret_cast<const char*>(buffer.pointer), buffer.length);
}

PolicyCoreError nullHandle(std::string message) {
    return PolicyCoreError{.message = std::move(message), .errorCode = std::string(PolicyCoreErrorCode::nullHandle)};
}

PolicyCoreError decodeFailed(std::string_view recordName, std::string_view why) {
    return PolicyCoreError{.message = "Failed to decode " + std::string(recordName) + ": " + std::string(why),
                           .errorCode = std::string(PolicyCoreErrorCode::decodeFailed)};
}

// Screen-time targets: the device or global screen time with a limit.
bool isScreenTimeTarget(const PolicyCoreStatusTarget& target) {
    using contracts::UnicodeText::equalsIgnoringCase;
    return equalsIgnoringCase(target.targetKind, "screen_time") &&
           (equalsIgnoringCase(target.trackingKey, "screen:device") ||
            equalsIgnoringCase(target.trackingKey, "screen:global")) &&
           target.dailyLimitSeconds >= 1;
}

bool isScreenTimeUsedUp(const PolicyCoreStatusTarget& target) {
    using contracts::UnicodeText::equalsIgnoringCase;
    return target.remainingSeconds < 1 || contracts::UnicodeText::lowercased(target.state).starts_with("blocked") ||
           equalsIgnoringCase(target.reasonCode, "blocked_screen_time_exhausted");
}

}  // namespace

PolicyCoreHost::PolicyCoreHost(Configuration configuration, Platform platform)
    : configuration_(std::move(configuration)),
      platform_(std::move(platform)),
      encoder_(PolicyCoreCoding::makeEncoder()),
      decoder_(PolicyCoreCoding::makeDecoder()) {}

PolicyCoreHost::~PolicyCoreHost() {
    if (handle_ != nullptr) platform_.library.destroy(handle_);
}

// ---------------------------------------------------------------------------------------------
// Requests the host forms itself

std::string PolicyCoreHost::newEventId() const {
    std::string id;
    for (const char c : platform_.newUuid()) {
        if (c != '-') id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return id;
}

std::int64_t PolicyCoreHost::localOffsetMinutes(contracts::Timestamp instant) const {
    return platform_.localTimeOffset.secondsFromUtcAt(instant) / 60;  // truncated toward zero
}

// ---------------------------------------------------------------------------------------------
// Operations

PolicyCoreHost::Result<PolicyCorePolicyReplaceResult> PolicyCoreHost::replacePolicyBundle(std::string_view bundle) {
    std::lock_guard lock(mutex_);
    if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
    auto answer = callNative([&](void* handle, NorvaleBuffer* out) {
        return platform_.library.replacePolicy(handle, bytesOf(bundle), bundle.size(), out);
    });
    noteStateChanged();
    return decodeAnswer<PolicyCorePolicyReplaceResult>(answer);
}

PolicyCoreHost::Result<std::string> PolicyCoreHost::submitEventLocked(const std::string& event) {
    if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
    auto answer = callNative([&](void* handle, NorvaleBuffer* out) {
        return platform_.library.submitEvent(handle, bytesOf(event), event.size(), out);
    });
    noteStateChanged();
    return answer;
}

PolicyCoreHost::Result<PolicyCoreProcessingResult> PolicyCoreHost::tick(std::string_view reason,
                                                                         contracts::Timestamp occurredAtUtc) {
    Result<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        const PolicyCoreTickRequest request{.occurredAtUtc = occurredAtUtc,
                                            .localOffsetMinutes = localOffsetMinutes(occurredAtUtc),
                                            .tickReason = std::string(reason)};
        auto encoded = encoder_.encode(request);
        if (!encoded) return std::unexpected(PolicyCoreError::fromCoding(encoded.error()));
        if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
        answer = callNative([&](void* handle, NorvaleBuffer* out) {
            return platform_.library.tick(handle, bytesOf(*encoded), encoded->size(), out);
        });
        noteStateChanged();
    }
    return decodeAnswer<PolicyCoreProcessingResult>(answer);
}

PolicyCoreHost::Result<PolicyCoreStatusSnapshot> PolicyCoreHost::queryStatus(std::string_view subjectPlatformId,
                                                                             contracts::Timestamp occurredAtUtc,
                                                                             bool includeRuntimeIds) {
    Result<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        answer = queryStatusLocked(subjectPlatformId, occurredAtUtc, includeRuntimeIds);
    }
    return decodeAnswer<PolicyCoreStatusSnapshot>(answer);
}

PolicyCoreHost::Result<std::string> PolicyCoreHost::exportSnapshot() {
    Result<std::string> bytes;
    {
        std::lock_guard lock(mutex_);
        if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
        bytes = exportBytesLocked();
    }
    // A whole day's state takes a while to read: the next caller need not wait for it.
    auto exported = checkedSnapshot(std::move(bytes));
    if (!exported) return std::unexpected(std::move(exported.error()));
    return std::move(exported->bytes);
}

PolicyCoreHost::Result<PolicyCoreSnapshotImportResult> PolicyCoreHost::importSnapshot(std::string_view snapshot) {
    std::lock_guard lock(mutex_);
    if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
    return importLocked(snapshot);
}

std::expected<void, PolicyBundleInstallError> PolicyCoreHost::installPolicyBundle(std::string_view bundle) {
    auto replaced = replacePolicyBundle(bundle);
    if (!replaced) return std::unexpected(PolicyBundleInstallError{replaced.error().errorCode, replaced.error().message});
    return {};
}

PolicyCoreHost::Result<void> PolicyCoreHost::setUsage(std::string_view subjectPlatformId, std::string_view trackingKey,
                                                      std::string_view usageDate, std::int64_t foregroundSeconds) {
    std::lock_guard lock(mutex_);
    if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
    auto exported = exportLocked();
    if (!exported) return std::unexpected(std::move(exported.error()));
    auto edited = SnapshotUsageEditor::setForegroundUsage(exported->bytes, subjectPlatformId, trackingKey, usageDate,
                                                          foregroundSeconds);
    if (!edited) return std::unexpected(std::move(edited.error()));
    auto imported = importLocked(*edited);
    if (!imported) return std::unexpected(std::move(imported.error()));
    return {};
}

PolicyCoreHost::Result<std::vector<PolicyCoreHost::ScreenTimeAnchor>> PolicyCoreHost::getScreenTimeAnchors() {
    std::lock_guard lock(mutex_);
    if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
    auto exported = exportLocked();
    if (!exported) return std::unexpected(std::move(exported.error()));
    return ScreenTimeSnapshotEditor::anchors(exported->document, platform_.wallClock.now());
}

PolicyCoreHost::Result<bool> PolicyCoreHost::ensureScreenTimeTracked(
    std::string_view subjectPlatformId, std::int64_t processId, std::string_view rawProcessName,
    contracts::Timestamp activityStartedUtc, contracts::Timestamp observedUtc, std::string_view /*source*/,
    const std::function<bool(std::int64_t)>& isProcessAlive) {
    if (processId < 1 || subjectPlatformId.empty()) return false;

    // The liveness check is the caller's code: it is asked without the lock, about the child's
    // processes as the engine holds them now. A process the engine gains meanwhile counts as alive.
    std::function<bool(std::int64_t)> answers;
    if (isProcessAlive) {
        std::vector<std::int64_t> ids;
        {
            std::lock_guard lock(mutex_);
            auto exported = exportLocked();
            if (!exported) return std::unexpected(std::move(exported.error()));
            ids = ScreenTimeSnapshotEditor::processIdsOf(exported->document, subjectPlatformId);
        }
        std::vector<std::int64_t> gone;
        for (const std::int64_t id : ids) {
            if (!isProcessAlive(id)) gone.push_back(id);
        }
        answers = [gone = std::move(gone)](std::int64_t id) {
            return std::find(gone.begin(), gone.end(), id) == gone.end();
        };
    }

    std::lock_guard lock(mutex_);
    auto status = decodeAnswer<PolicyCoreStatusSnapshot>(queryStatusLocked(subjectPlatformId, observedUtc, false));
    if (!status) return std::unexpected(std::move(status.error()));
    std::vector<const PolicyCoreStatusTarget*> screenTargets;
    for (const auto& target : status->targets) {
        if (isScreenTimeTarget(target)) screenTargets.push_back(&target);
    }
    if (screenTargets.empty()) return false;
    if (std::any_of(screenTargets.begin(), screenTargets.end(),
                    [](const PolicyCoreStatusTarget* target) { return isScreenTimeUsedUp(*target); })) {
        return false;  // a child whose screen time is spent is never given more tracking
    }

    auto exported = exportLocked();
    if (!exported) return std::unexpected(std::move(exported.error()));
    const ScreenTimeActivity activity{.subjectPlatformId = std::string(subjectPlatformId),
                                      .processId = processId,
                                      .rawProcessName = std::string(rawProcessName),
                                      .startedAt = activityStartedUtc};
    if (!ScreenTimeSnapshotEditor::track(exported->document, activity, answers)) return false;

    auto imported = importLocked(contracts::coding::dumpCompact(exported->document));
    if (!imported) return std::unexpected(std::move(imported.error()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Engine calls (mutex_ held)

PolicyCoreHost::Result<void> PolicyCoreHost::ensureInitialized() {
    if (handle_ != nullptr) return {};
    const PolicyCoreConfigRequest request{.deviceId = configuration_.deviceId,
                                          .dayResetTimeLocal = configuration_.dayResetTimeLocal,
                                          .warningThresholdSeconds = configuration_.warningThresholdSeconds,
                                          .leaseDurationSeconds = configuration_.leaseDurationSeconds};
    auto encoded = encoder_.encode(request);
    if (!encoded) return std::unexpected(PolicyCoreError::fromCoding(encoded.error()));

    void* handle = nullptr;
    NorvaleBuffer buffer{nullptr, 0};
    std::int32_t returnCode = 0;
    std::string bytes;
    {
        BufferRelease release(platform_.library, buffer);
        returnCode = platform_.library.create(bytesOf(*encoded), encoded->size(), &handle, &buffer);
        bytes = copyOf(buffer);
    }
    if (returnCode != 0) return std::unexpected(makeError(bytes, returnCode, decoder_));
    if (handle == nullptr) return std::unexpected(nullHandle("Policy core returned a null handle."));
    handle_ = handle;  // the "core_create_result" is not needed
    return {};
}

PolicyCoreHost::Result<std::string> PolicyCoreHost::callNative(const NativeCall& call) {
    if (handle_ == nullptr) return std::unexpected(nullHandle("Policy core handle is null."));
    NorvaleBuffer buffer{nullptr, 0};
    std::int32_t returnCode = 0;
    std::string bytes;
    {
        BufferRelease release(platform_.library, buffer);
        returnCode = call(handle_, &buffer);
        bytes = copyOf(buffer);
    }
    if (returnCode != 0) return std::unexpected(makeError(bytes, returnCode, decoder_));
    return bytes;
}

template <class R>
PolicyCoreHost::Result<R> PolicyCoreHost::decodeAnswer(const Result<std::string>& answer) const {
    if (!answer) return std::unexpected(answer.error());
    auto decoded = decoder_.decode<R>(*answer);
    if (!decoded) return std::unexpected(decodeFailed(R::recordName, decoded.error().message));
    return std::move(*decoded);
}

// submitEvent, a template of the header, reads its answer with this.
template PolicyCoreHost::Result<PolicyCoreProcessingResult> PolicyCoreHost::decodeAnswer<PolicyCoreProcessingResult>(
    const Result<std::string>& answer) const;

PolicyCoreHost::Result<std::string> PolicyCoreHost::exportBytesLocked() {
    return callNative([&](void* handle, NorvaleBuffer* out) { return platform_.library.exportSnapshot(handle, out); });
}

PolicyCoreHost::Result<PolicyCoreHost::ExportedSnapshot> PolicyCoreHost::exportLocked() {
    return checkedSnapshot(exportBytesLocked());
}

PolicyCoreHost::Result<PolicyCoreHost::ExportedSnapshot> PolicyCoreHost::checkedSnapshot(Result<std::string> bytes) {
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Whatever the engine answered with success is stored and imported later as the engine's state:
    // refuse anything that is not a snapshot document.
    auto document = contracts::coding::parseJson(*bytes);
    if (!document) return std::unexpected(decodeFailed("core_snapshot", document.error().message));
    const auto type = document->is_object() ? document->find("type") : document->end();
    if (!document->is_object() || type == document->end() || *type != "core_snapshot") {
        return std::unexpected(decodeFailed("core_snapshot", "the document's \"type\" is not \"core_snapshot\""));
    }
    return ExportedSnapshot{std::move(*bytes), std::move(*document)};
}

PolicyCoreHost::Result<PolicyCoreSnapshotImportResult> PolicyCoreHost::importLocked(std::string_view snapshot) {
    auto answer = callNative([&](void* handle, NorvaleBuffer* out) {
        return platform_.library.importSnapshot(handle, bytesOf(snapshot), snapshot.size(), out);
    });
    noteStateChanged();
    return decodeAnswer<PolicyCoreSnapshotImportResult>(answer);
}

PolicyCoreHost::Result<std::string> PolicyCoreHost::queryStatusLocked(std::string_view subjectPlatformId,
                                                                      contracts::Timestamp occurredAtUtc,
                                                                      bool includeRuntimeIds) {
    const PolicyCoreStatusQueryRequest request{.occurredAtUtc = occurredAtUtc,
                                               .localOffsetMinutes = localOffsetMinutes(occurredAtUtc),
                                               .subjectPlatformId = std::string(subjectPlatformId),
                                               .includeRuntimeIds = includeRuntimeIds};
    auto encoded = encoder_.encode(request);
    if (!encoded) return std::unexpected(PolicyCoreError::fromCoding(encoded.error()));
    if (auto created = ensureInitialized(); !created) return std::unexpected(std::move(created.error()));
    return callNative([&](void* handle, NorvaleBuffer* out) {
        return platform_.library.queryStatus(handle, bytesOf(*encoded), encoded->size(), out);
    });
}

PolicyCoreError PolicyCoreHost::makeError(const std::string& bytes, std::int32_t returnCode,
                                          const contracts::coding::Decoder& decoder) {
    if (!bytes.empty()) {
        if (auto envelope = decoder.decode<PolicyCoreErrorEnvelope>(bytes)) {
            return PolicyCoreError{.message = std::move(envelope->message),
                                   .errorCode = std::move(envelope->errorCode),
                                   .retryable = envelope->retryable,
                                   .returnCode = returnCode};
        }
    }
    return PolicyCoreError{.message = "Policy core call failed (rc=" + std::to_string(returnCode) + ").",
                           .errorCode = std::string(PolicyCoreErrorCode::nativeCallFailed),
                           .returnCode = returnCode};
}

}  // namespace norvale::daemon
