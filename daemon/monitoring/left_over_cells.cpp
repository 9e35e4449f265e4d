#include "monitoring/left_over_cells.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/log_categories.hpp"
#include "monitoring/block_action_record.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/proc_process_table.hpp"

namespace norvale::daemon {

namespace {

std::string programNameOf(std::int32_t processId) {
    const auto record = platform::ProcProcessTable().read(processId);
    if (!record) return {};
    if (record->executablePath) return std::filesystem::path(*record->executablePath).filename().string();
    return record->shortName;
}

}  // namespace

LeftOverCells::LeftOverCells(MonitorDiagnostics& diagnostics, std::uint32_t firstPersonUid, Dependencies dependencies)
    : diagnostics_(diagnostics),
      firstPersonUid_(firstPersonUid),
      ownTree_(dependencies.processTree ? nullptr : std::make_unique<ProcProcessTree>()),
      ownSignaller_(dependencies.signaller ? nullptr : std::make_unique<platform::PidfdProcessSignaller>()),
      tree_(dependencies.processTree ? *dependencies.processTree : *ownTree_),
      signaller_(dependencies.signaller ? *dependencies.signaller : *ownSignaller_),
      nameOf_(dependencies.nameOf ? std::move(dependencies.nameOf) : NameReader(programNameOf)),
      logger_(daemonLogger(LogCategory::processEnforcer, dependencies.logSink)),
      registration_(std::move(dependencies.registration)) {}

bool LeftOverCells::signallable(std::int32_t pid) const { return pid >= 2 && pid != ::getpid(); }

void LeftOverCells::record(std::int32_t pid, std::uint32_t subject, const std::error_code& error) const {
    TerminatePayload payload{
        .processId = pid,
        .appName = nameOf_(pid),
        .userSid = std::to_string(subject),
        .reason = std::string(reason),
        .action = std::string(error ? BlockAction::killFailed : BlockAction::processKilled),
        .gracePeriodSeconds = 0,
    };
    if (error) {
        payload.killError = "pid " + std::to_string(pid) + ": " + error.message();
        logger_.error("forced kill of pid " + std::to_string(pid) + " failed: " + error.message());
    }
    diagnostics_.write(DiagnosticEvent::blockAction, payload);
}

LeftOverCells::TakeUp::TakeUp(std::shared_ptr<const LeftOverCells> cells, platform::LeftOverCell cell)
    : cells_(std::move(cells)), cell_(std::move(cell)), named_("left-over cell " + cell_.name) {}

LeftOverCells::TakeUp::~TakeUp() {
    // A taking up cut short (the daemon stops) lets go of what it registered.
    if (end_) finish();
}

std::optional<std::chrono::duration<double>> LeftOverCells::TakeUp::step() {
    if (!cell_.cell) return std::nullopt;
    if (!end_) {
        end_.emplace(
            *cell_.cell, named_,
            [this](std::int32_t pid, const ProcessIdentity& identity) { return judge(pid, identity); }, nullptr,
            CellEnd::Dependencies{cells_->tree_, cells_->signaller_, cells_->logger_});
    }
    if (const auto wait = end_->step()) return wait;
    finish();
    return std::nullopt;
}

CellEnd::Verdict LeftOverCells::TakeUp::judge(std::int32_t pid, const ProcessIdentity& identity) {
    // What cannot be attributed to a person is nobody's to end.
    const std::uint32_t subject = cell_.subjectUid.value_or(identity.uid);
    if (identity.uid == subject && subject >= cells_->firstPersonUid_ && cells_->signallable(pid)) {
        const auto& registration = cells_->registration_;
        if (registration.begin && registration.begin(pid, subject)) registered_.push_back({pid, subject});
        return CellEnd::Verdict::end;
    }
    cells_->logger_.notice("process " + std::to_string(pid) + " of uid " + std::to_string(identity.uid) + " in " +
                           named_ + " is let go of, not signalled");
    return CellEnd::Verdict::letGo;
}

void LeftOverCells::TakeUp::finish() {
    const CellEnd::Outcome& outcome = end_->outcome();
    std::map<std::int32_t, bool> killed;
    if (outcome.unlisted) {
        cells_->logger_.error(named_ + " cannot be listed (" + outcome.unlisted->message +
                              "): it is left for the next start");
    } else {
        int ended = 0;
        for (const CellEnd::Kill& kill : outcome.kills) {
            killed[kill.pid] = !kill.error;
            if (kill.error && platform::isNoSuchProcess(kill.error)) continue;
            if (!kill.error) ++ended;
            cells_->record(kill.pid, cell_.subjectUid.value_or(kill.identity.uid), kill.error);
        }
        cells_->logger_.info(named_ + " taken up: " + std::to_string(ended) + " ended, " +
                             std::to_string(outcome.letGo) + " let go of");
    }
    end_.reset();
    // The cell goes (and with it, unsignalled, whatever still lives in it) once it has been taken up.
    cell_.cell.reset();
    if (const auto& finishOne = cells_->registration_.finish) {
        for (const auto& [pid, subject] : std::exchange(registered_, {})) finishOne(pid, subject, killed[pid]);
    }
}

}  // namespace norvale::daemon
