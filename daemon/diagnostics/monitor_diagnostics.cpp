#include "diagnostics/monitor_diagnostics.hpp"

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diagnostics/log_rotation.hpp"
#include "norvale/contracts/diagnostic_timestamp.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;

// The log's directory can be searched by everyone (the agents' folder lies below it) but listed by
// root only; the log itself holds children's activity and is root's alone.
constexpr mode_t logDirectoryMode = 0711;
constexpr mode_t logFileMode = 0600;

std::string describe(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }


}  // namespace

std::expected<std::string, contracts::coding::CodingError> encodeLine(const MonitorDiagnosticRecord& record) {
    contracts::coding::Context ctx(diagnosticStyle);
    Json payload;
    ctx.pushKey("payload");
    if (!record.payload.encode(payload, ctx)) return std::unexpected(ctx.takeError());
    ctx.pop();

    // Built by hand so the members stand in the record's order; the payload keeps its own.
    std::string line = R"({"timestamp_utc":")";
    line.append(contracts::DiagnosticTimestamp::string(record.timestampUtc));
    line.append(R"(","event":)");
    line.append(contracts::coding::dumpCompact(Json(std::string(record.event))));
    line.append(R"(,"payload":)");
    line.append(contracts::coding::dumpCompact(payload));
    line.push_back('}');
    return line;
}

void MonitorDiagnostics::defaultErrorSink(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    (void)platform::writeAll(STDERR_FILENO, line);
}

MonitorDiagnostics::MonitorDiagnostics(Settings settings, const platform::WallClock& clock,
                                       const platform::FileSystem& files, ErrorSink errorSink,
                                       platform::LogSink* logSink)
    : enabled_(settings.enabled),
      filePath_(std::move(settings.filePath)),
      maxFileBytes_(std::max<std::int64_t>(settings.maxFileBytes, 0)),
      retainedFileCount_(std::max<std::int64_t>(settings.retainedFileCount, 0)),
      clock_(clock),
      files_(files),
      errorSink_(errorSink ? std::move(errorSink) : ErrorSink(defaultErrorSink)),
      logger_(logSink ? platform::Logger(std::string(logSubsystem), std::string(logCategory), *logSink)
                      : platform::Logger(std::string(logSubsystem), std::string(logCategory))) {}

void MonitorDiagnostics::writeRecord(std::string_view event, const AnyEncodable& payload) {
    // A failure is reported after the lock is released: the logger and the error sink are other
    // components' code and may well write here again.
    const std::optional<std::string> failure = [&]() -> std::optional<std::string> {
        std::lock_guard lock(mutex_);
        auto line = encodeLine({clock_.now(), event, payload});
        if (!line) return line.error().message;
        line->push_back('\n');
        if (auto appended = append(*line); !appended) return appended.error();
        return std::nullopt;
    }();
    if (failure) reportFailure(event, *failure);
}

std::expected<void, std::string> MonitorDiagnostics::ensureDirectoryExists() const {
    const std::filesystem::path directory = filePath_.parent_path();
    if (directory.empty()) return {};
    const auto found = files_.linkStatus(directory);
    if (!found) {
        if (const auto error = files_.createFolders(directory, logDirectoryMode)) {
            return std::unexpected(describe("cannot create the directory " + directory.string(), error.value()));
        }
    } else if (!S_ISDIR(found->st_mode) && !S_ISLNK(found->st_mode)) {
        return {};  // creating the file there fails and names the fault
    }
    if (const auto folder = openDirectory(); !folder) {
        return std::unexpected(describe("refusing the directory " + directory.string(), folder.error().value()));
    }
    return {};
}

std::expected<platform::UniqueFd, std::error_code> MonitorDiagnostics::openDirectory() const {
    // Root never writes through a link or into a folder another user controls.
    return platform::openTrustedFolder(files_, filePath_.parent_path());
}

std::expected<void, std::string> MonitorDiagnostics::append(std::string_view line) {
    // One look at the path serves both the rotation and the question whether it still names the
    // file held open.
    const auto live = files_.linkStatus(filePath_);
    // Counting the whole pending line means a line is never split across two files.
    const bool rotates = DiagnosticLogRotation::rotationDue(live, maxFileBytes_, line.size());
    if (rotates || !holdsFileAt(live)) {
        // The held file is no longer the live one (or is about to be moved aside): the next file
        // is only reached through the directory's checks and the refusing open.
        logFile_ = {};
        if (auto made = ensureDirectoryExists(); !made) return std::unexpected(made.error());
        DiagnosticLogRotation::rotateIfNeeded(files_, filePath_, live, maxFileBytes_, retainedFileCount_, line.size(),
                                              clock_);
        auto opened = openLogFile();
        if (!opened) return std::unexpected(opened.error());
        logFile_ = std::move(*opened);
    }
    if (!platform::writeAll(logFile_.fd.get(), line)) {
        const int error = errno;
        logFile_ = {};  // whatever went wrong with it, the next line opens the path afresh
        return std::unexpected(describe("cannot write the log file", error));
    }
    return {};
}

bool MonitorDiagnostics::holdsFileAt(const std::expected<struct stat, std::error_code>& live) const {
    // The held descriptor keeps its file alive, so no other file can take its inode number meanwhile.
    // Should the path reach that file by some other way now, the line still goes to the very file
    // that was opened through the checks; nothing is opened along the new way.
    return logFile_.fd && live && S_ISREG(live->st_mode) && live->st_dev == logFile_.device &&
           live->st_ino == logFile_.inode;
}

std::expected<MonitorDiagnostics::OpenLogFile, std::string> MonitorDiagnostics::openLogFile() const {
    // A link or a device planted at the log's path is refused rather than followed by root.
    auto fd = files_.openForAppend(filePath_, logFileMode);
    if (!fd) {
        const std::error_code error = fd.error();
        if (error == std::errc::invalid_argument) return std::unexpected(std::string("the log file is not a regular file"));
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            return std::unexpected(describe("cannot create the log file", error.value()));
        }
        return std::unexpected(describe("cannot open the log file", error.value()));
    }
    const auto info = files_.status(fd->get());
    if (!info) return std::unexpected(describe("cannot open the log file", info.error().value()));
    return OpenLogFile{std::move(*fd), info->st_dev, info->st_ino};
}

void MonitorDiagnostics::reportFailure(std::string_view event, std::string_view description) const {
    logger_.error("Failed to write diagnostic record: " + std::string(description));
    std::string text = "MonitorDiagnostics: failed to write \"";
    text.append(event).append("\" to ").append(filePath_.string()).append(": ").append(description);
    errorSink_(text);
}

}  // namespace norvale::daemon
