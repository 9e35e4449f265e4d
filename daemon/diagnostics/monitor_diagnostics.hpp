#pragma once
// The daemon's diagnostic log: one JSON object per line, {"timestamp_utc", "event", "payload"}, in a
// size-rotated file under the data root. Every daemon component is handed the one shared writer and
// records typed events through write(); a write never fails towards its caller. The writer is also
// the cloud side's diagnostics channel (RemoteSyncDiagnosticsSink).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "diagnostics/any_encodable.hpp"
#include "diagnostics/diagnostic_style.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

// One line's record: the time of writing, the event name and the payload, encoded in that order.
struct MonitorDiagnosticRecord {
    contracts::Timestamp timestampUtc{};
    std::string_view event{};
    AnyEncodable payload;
};

// The compact JSON text of `record` under the diagnostic style, without a line end: the payload's
// own encoding stands under "payload". Fails with the payload's encoding error (its path begins
// with "payload").
std::expected<std::string, contracts::coding::CodingError> encodeLine(const MonitorDiagnosticRecord& record);

class MonitorDiagnostics final : public RemoteSyncDiagnosticsSink {
public:
    static constexpr std::string_view logSubsystem = "com.norvale.vantor.mr";
    static constexpr std::string_view logCategory = "diagnostics";

    // The writer's settings, from the daemon's "Monitoring" section.
    struct Settings {
        bool enabled = false;                      // enableDiagnostics: nothing is written while false
        std::filesystem::path filePath{};          // diagnosticsFilePath, already resolved against the data root
        std::int64_t maxFileBytes = 10'485'760;    // diagnosticsMaxFileBytes: 0 or less never rotates
        std::int64_t retainedFileCount = 5;        // diagnosticsRetainedFileCount: rotated files kept
    };

    // Takes one text that reports a failed write; called from the writing thread.
    using ErrorSink = std::function<void(std::string_view)>;

    // Writes the text and a line feed to standard error; a failed write is not reported.
    static void defaultErrorSink(std::string_view text);

    // Negative sizes and counts are taken as 0. Touches no file. `clock` stamps the lines and names
    // the rotated files; `files` makes every file operation; both must outlive the writer. Failures
    // go to the system log through `logSink` (the default sink when null) and to `errorSink`.
    MonitorDiagnostics(Settings settings, const platform::WallClock& clock, const platform::FileSystem& files,
                       ErrorSink errorSink = defaultErrorSink, platform::LogSink* logSink = nullptr);

    MonitorDiagnostics(const MonitorDiagnostics&) = delete;
    MonitorDiagnostics& operator=(const MonitorDiagnostics&) = delete;

    bool isEnabled() const { return enabled_; }
    // Other components place files of their own in this file's directory, after openDirectory().
    const std::filesystem::path& filePath() const { return filePath_; }
    std::int64_t maxFileBytes() const { return maxFileBytes_; }
    std::int64_t retainedFileCount() const { return retainedFileCount_; }

    // Appends one line for `event` with `payload` (held for the length of the write), when enabled:
    // makes the log's directory when nothing is there (a directory that is a link, or, for root, not
    // owned by root, is refused and nothing is written), rotates when the line would take the file
    // over its limit, and appends. A line is in the file when this returns. A failure is reported to
    // the system log and the error sink and the line is dropped. Writes from any number of threads
    // run one at a time, so lines never mix.
    //
    // The daemon writes about a line for every program a watched child starts, so the file stays open
    // between lines: a line then costs one look at the log's path and one write. The held file is
    // written only while the path still names that very regular file and no rotation is due. When the
    // file was rotated, removed or replaced (by another file or a link, or with its directory), or
    // after a failed write, the held file is dropped and the path is opened again through every
    // check above, so the writer never follows a link or writes into a folder another user controls.
    template <Encodable Payload>
    void write(std::string_view event, Payload payload) {
        if (!enabled_) return;
        writeRecord(event, AnyEncodable(payload));
    }

    // The log's directory, opened, when files may be written into it: a real directory, not a link,
    // and, when the daemon runs as root, root's own (another user could swap its entries for links
    // to anywhere). Every opening of the log asks this first, and so must every other component that
    // places a file beside the log. Creates nothing; the system's error when refused or missing.
    std::expected<platform::UniqueFd, std::error_code> openDirectory() const;

    // RemoteSyncDiagnosticsSink: each operation writes its one line through write(), under the
    // event name of the operation, its arguments copied unchanged into the payload.
    void writeRemoteCommandApply(const Text& commandType, const Text& commandId, const Text& result,
                                 const Text& message, const std::map<std::string, std::string>& details) override;
    void writeRemoteTokenRefresh(const Text& status, const Text& deviceId, OptionalFlag keyRotated,
                                 OptionalInteger statusCode) override;
    void writeRemoteEnrollment(const Text& status, const OptionalText& deviceId, OptionalInteger childCount,
                               const OptionalText& enrollmentMethod, OptionalFlag hasPublicKey,
                               OptionalInteger statusCode) override;
    void writeRemoteUsageUpload(const Text& status, const OptionalText& subjectPlatformId, const Text& usageDate,
                                OptionalInteger targetCount, OptionalInteger statusCode) override;
    void writeRemotePolicyRefresh(const Text& status, OptionalInteger knownRevision, OptionalInteger policyRevision,
                                  OptionalInteger statusCode) override;
    void writeRemoteSyncCheck(const Text& status, OptionalInteger statusCode, OptionalInteger policyRevision,
                              OptionalInteger knownPolicyRevision, OptionalFlag policyChanged,
                              OptionalFlag commandsPending) override;
    void writeRemoteGuidanceReceived(const Text& commandId, const Text& messageId, const Text& subjectPlatformId,
                                     const Text& category, const Text& title, std::int64_t suggestedActionCount,
                                     bool urgent) override;
    void writeVantorReportUpload(const Text& status, const Text& reportId, const Text& overallHealth,
                                 const Text& systemIntegrityProtection, OptionalInteger statusCode,
                                 const OptionalText& reason) override;
    void writeWatchedAccountsReconciled(const WatchedAccountsReconciledRecord& record) override;
    void writeLocalAccountsScanned(const LocalAccountsScannedRecord& record) override;
    void writeLocalAccountsReported(const LocalAccountsReportedRecord& record) override;
    void writeRemoteWebObservationUpload(const Text& status, const OptionalText& subjectPlatformId,
                                         const OptionalText& reason, OptionalInteger visitCount,
                                         OptionalInteger received, OptionalInteger upserted,
                                         OptionalInteger statusCode,
                                         const std::optional<std::vector<std::string>>& hosts) override;
    void writeRemoteWebObservationUploadSummary(const Text& status, std::int64_t uploadedCount,
                                                std::int64_t failedCount, std::int64_t visitCount) override;
    void writeRemoteObservationUpload(const Text& status, const OptionalText& subjectPlatformId,
                                      OptionalInteger observationCount, OptionalInteger received,
                                      OptionalInteger upserted, OptionalInteger statusCode) override;
    void writeApiVersionMismatch(const contracts::ApiVersionMismatch& mismatch) override;
    void writeLocalWipe(const Text& status, const Text& trigger, const Text& deviceId, const OptionalText& commandId,
                        const OptionalText& error) override;
    void writeRemoteTokenRefreshBackoff(const RefreshBackoffRecord& record) override;
    void writeWebReportWithheld(const WebReportWithheldRecord& record) override;
    void writeWebMonitoringPickSent(const WebMonitoringPickSentRecord& record) override;
    void writePairingStatus(const PairingStatusRecord& record) override;
    void writeVantorEventRecorded(const VantorEventRecordedRecord& record) override;
    void writeVantorEventsFlushed(const VantorEventsFlushedRecord& record) override;
    void writeVantorEventOutboxDropped(const VantorEventOutboxDroppedRecord& record) override;
    void writeRemoteCadenceApplied(const RemoteCadenceAppliedRecord& record) override;

private:
    // The log file held open between lines, with the identity it had when it was opened.
    struct OpenLogFile {
        platform::UniqueFd fd;
        dev_t device = 0;
        ino_t inode = 0;
    };

    void writeRecord(std::string_view event, const AnyEncodable& payload);
    std::expected<void, std::string> ensureDirectoryExists() const;
    std::expected<void, std::string> append(std::string_view line);
    bool holdsFileAt(const std::expected<struct stat, std::error_code>& live) const;
    std::expected<OpenLogFile, std::string> openLogFile() const;
    void reportFailure(std::string_view event, std::string_view description) const;

    const bool enabled_;
    const std::filesystem::path filePath_;
    const std::int64_t maxFileBytes_;
    const std::int64_t retainedFileCount_;
    const platform::WallClock& clock_;
    const platform::FileSystem& files_;
    const ErrorSink errorSink_;
    const platform::Logger logger_;
    std::mutex mutex_;  // one write at a time, from the look at the log's path to the end of the append
    OpenLogFile logFile_;  // guarded by mutex_; no descriptor until the first line, and after a failure
};

}  // namespace norvale::daemon
