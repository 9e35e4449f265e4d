#include "watching/process_records_file.hpp"

#include <map>
#include <unordered_map>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon::ProcessRecordsFile {

// Named, not anonymous: the document's names must not meet another file's in a unity build.
namespace records_file {

// Keys as the fields are named, one line; times to the microsecond, as they were read.
constexpr contracts::coding::Style fileStyle{.keys = contracts::coding::KeyForm::fieldName,
                                             .timestampFractionDigits = 6,
                                             .layout = contracts::coding::TextLayout::compact};
constexpr std::size_t maxFileBytes = 64 * 1024 * 1024;
constexpr mode_t fileMode = 0600;

// Unsigned numbers are kept in the document's signed ones bit for bit.
std::int64_t asSigned(std::uint64_t value) { return static_cast<std::int64_t>(value); }
std::uint64_t asUnsigned(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// Where the run's exec laid out its program (platform/exec_layout.hpp).
struct SavedLayout {
    std::int64_t startCode = 0;
    std::int64_t startStack = 0;
    std::int64_t argumentsStart = 0;
    std::int64_t environmentStart = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SavedLayout;
        return record<R>(required("startCode", &R::startCode), required("startStack", &R::startStack),
                         required("argumentsStart", &R::argumentsStart),
                         required("environmentStart", &R::environmentStart));
    }
};

struct SavedRun {
    std::int64_t processId = 0;  // the process it was read of
    std::string appName{};
    std::string userSid{};
    std::string executablePath{};
    bool executablePathVerified = false;
    std::optional<contracts::Timestamp> creationUtc{};
    std::optional<std::int64_t> startTicks{};
    std::optional<std::int64_t> fileDevice{};
    std::optional<std::int64_t> fileInode{};
    std::optional<SavedLayout> execLayout{};
    std::optional<std::vector<std::string>> arguments{};
    std::optional<std::string> workingFolder{};
    std::optional<std::string> standardInputFile{};
    std::int64_t sinceNs = 0;
    bool fromExec = false;
    bool fileFromExec = false;
    std::optional<bool> blocked{};  // the guard's verdict, when it gave one
    std::optional<std::string> reasonCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SavedRun;
        return record<R>(required("processId", &R::processId), required("appName", &R::appName),
                         required("userSid", &R::userSid), required("executablePath", &R::executablePath),
                         required("executablePathVerified", &R::executablePathVerified),
                         optional("creationUtc", &R::creationUtc), optional("startTicks", &R::startTicks),
                         optional("fileDevice", &R::fileDevice),
                         optional("fileInode", &R::fileInode), optional("execLayout", &R::execLayout),
                         optional("arguments", &R::arguments),
                         optional("workingFolder", &R::workingFolder),
                         optional("standardInputFile", &R::standardInputFile), required("sinceNs", &R::sinceNs),
                         required("fromExec", &R::fromExec), defaulted("fileFromExec", &R::fileFromExec),
                         optional("blocked", &R::blocked),
                         optional("reasonCode", &R::reasonCode));
    }
};

struct SavedProcess {
    std::int64_t pid = 0;
    std::int64_t startTicks = 0;
    std::int64_t run = 0;  // its index among the document's runs

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SavedProcess;
        return record<R>(required("pid", &R::pid), required("startTicks", &R::startTicks), required("run", &R::run));
    }
};

struct SavedDocument {
    std::int64_t schemaVersion = 1;
    std::string bootId{};  // the boot its start ticks count from
    std::vector<SavedRun> runs{};
    std::vector<SavedProcess> processes{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SavedDocument;
        return record<R>(required("schemaVersion", &R::schemaVersion), required("bootId", &R::bootId),
                         required("runs", &R::runs),
                         required("processes", &R::processes));
    }
};

SavedRun saved(const ProgramRun& run, const std::optional<RunVerdict>& verdict) {
    const ProcessSnapshot& program = run.program;
    SavedRun out{.processId = program.processId,
                 .appName = program.appName,
                 .userSid = program.userSid,
                 .executablePath = program.executablePath,
                 .executablePathVerified = program.executablePathVerified,
                 .creationUtc = program.creationUtc,
                 .arguments = run.startedWith.arguments,
                 .workingFolder = run.startedWith.workingFolder,
                 .standardInputFile = run.startedWith.standardInputFile,
                 .sinceNs = asSigned(run.sinceNs),
                 .fromExec = run.fromExec,
                 .fileFromExec = run.fileFromExec};
    if (program.startTicks) out.startTicks = asSigned(*program.startTicks);
    if (program.executableFile) {
        out.fileDevice = asSigned(program.executableFile->device);
        out.fileInode = asSigned(program.executableFile->inode);
    }
    if (const auto& layout = program.execLayout) {
        out.execLayout = SavedLayout{.startCode = asSigned(layout->startCode),
                                     .startStack = asSigned(layout->startStack),
                                     .argumentsStart = asSigned(layout->argumentsStart),
                                     .environmentStart = asSigned(layout->environmentStart)};
    }
    if (verdict) {
        out.blocked = verdict->blocked;
        out.reasonCode = verdict->reasonCode;
    }
    return out;
}

ProgramRun restored(const SavedRun& saved) {
    ProgramRun run;
    run.program = ProcessSnapshot{.processId = saved.processId,
                                  .appName = saved.appName,
                                  .userSid = saved.userSid,
                                  .executablePath = saved.executablePath,
                                  .executablePathVerified = saved.executablePathVerified,
                                  .creationUtc = saved.creationUtc};
    if (saved.startTicks) run.program.startTicks = asUnsigned(*saved.startTicks);
    if (saved.fileDevice && saved.fileInode) {
        run.program.executableFile = platform::FileIdentity{static_cast<dev_t>(asUnsigned(*saved.fileDevice)),
                                                            static_cast<ino_t>(asUnsigned(*saved.fileInode))};
    }
    if (const auto& layout = saved.execLayout) {
        run.program.execLayout = platform::ExecLayout{.startCode = asUnsigned(layout->startCode),
                                                      .startStack = asUnsigned(layout->startStack),
                                                      .argumentsStart = asUnsigned(layout->argumentsStart),
                                                      .environmentStart = asUnsigned(layout->environmentStart)};
    }
    run.startedWith = StartedWith{.arguments = saved.arguments,
                                  .workingFolder = saved.workingFolder,
                                  .standardInputFile = saved.standardInputFile};
    run.sinceNs = asUnsigned(saved.sinceNs);
    run.fromExec = saved.fromExec;
    run.fileFromExec = saved.fileFromExec;
    return run;
}

}  // namespace records_file

std::expected<void, std::string> write(const std::filesystem::path& file, const std::string& bootId,
                                       const std::vector<Process>& processes) {
    using namespace records_file;
    SavedDocument document{.bootId = bootId};
    std::unordered_map<const ProgramRun*, std::int64_t> indexOf;
    for (const Process& process : processes) {
        if (!process.run || !process.startTicks) continue;
        auto [at, added] = indexOf.try_emplace(process.run.get(), static_cast<std::int64_t>(document.runs.size()));
        if (added) document.runs.push_back(saved(*process.run, process.verdict));
        document.processes.push_back({.pid = process.pid, .startTicks = asSigned(*process.startTicks), .run = at->second});
    }
    const auto text = contracts::coding::Encoder(fileStyle).encode(document);
    if (!text) return std::unexpected("the records could not be encoded: " + text.error().message);
    if (const auto written = platform::writeWholeFileAtomically(file, *text, fileMode); !written) {
        return std::unexpected(written.error().message);
    }
    return {};
}

std::vector<Process> read(const std::filesystem::path& file, const std::string& bootId) {
    using namespace records_file;
    if (bootId.empty()) return {};
    const auto text = platform::readWholeFile(file, maxFileBytes);
    if (!text) return {};
    const auto document = contracts::coding::Decoder(fileStyle).decode<SavedDocument>(*text);
    if (!document || document->bootId != bootId) return {};  // another boot's pids and ticks name other processes
    std::vector<SharedRun> runs;
    runs.reserve(document->runs.size());
    for (const SavedRun& run : document->runs) runs.push_back(std::make_shared<const ProgramRun>(restored(run)));
    std::vector<Process> processes;
    for (const SavedProcess& process : document->processes) {
        if (process.run < 0 || static_cast<std::size_t>(process.run) >= runs.size()) return {};  // a broken file
        const SavedRun& run = document->runs[static_cast<std::size_t>(process.run)];
        std::optional<RunVerdict> verdict;
        if (run.blocked) verdict = RunVerdict{.blocked = *run.blocked, .reasonCode = run.reasonCode.value_or("")};
        processes.push_back({.pid = process.pid,
                             .startTicks = asUnsigned(process.startTicks),
                             .run = runs[static_cast<std::size_t>(process.run)],
                             .verdict = verdict});
    }
    return processes;
}

}  // namespace norvale::daemon::ProcessRecordsFile
