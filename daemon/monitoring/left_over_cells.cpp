#include "monitoring/left_over_cells.hpp"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "diagnostics/diagnostic_events.hpp"
#include "monitoring/block_action_record.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/proc_process_table.hpp"

namespace norvale::daemon {

namespace {

using HeldProcess = std::expected<platform::ProcessHandle, std::error_code>;

std::string programNameOf(std::int32_t processId) {
    const auto record = platform::ProcProcessTable().read(processId);
    if (!record) return {};
    if (record->executablePath) return std::filesystem::path(*record->executablePath).filename().string();
    return record->shortName;
}

class TakeUp {
public:
    TakeUp(MonitorDiagnostics& diagnostics, std::uint32_t firstPersonUid, const ProcessTreeReader& tree,
           platform::ProcessSignaller& signaller, LeftOverCells::NameReader nameOf, platform::Logger logger)
        : diagnostics_(diagnostics), firstPersonUid_(firstPersonUid), tree_(tree), signaller_(signaller),
          nameOf_(std::move(nameOf)), logger_(std::move(logger)) {}

    void cell(platform::LeftOverCell& leftOver) {
        platform::ContainmentCell& cell = *leftOver.cell;
        const std::string named = "left-over cell " + leftOver.name;
        // Frozen, its processes neither fork nor change their owner while they are judged.
        if (const auto frozen = cell.freeze(std::chrono::steady_clock::now() + LeftOverCells::patience); !frozen) {
            logger_.error(named + " cannot freeze: " + frozen.error().message);
        } else if (!*frozen) {
            logger_.error(named + " is not frozen a while after it was asked to");
        }
        const auto members = cell.members();
        if (!members) {
            logger_.error(named + " cannot be listed (" + members.error().message + "): it is left for the next start");
            return;
        }
        struct ToEnd {
            std::int32_t pid;
            std::uint32_t subject;
            HeldProcess handle;
        };
        std::vector<ToEnd> toEnd;
        bool othersLeft = false;  // one not to be signalled that could not be let go of
        int letGo = 0;
        for (const std::int32_t pid : *members) {
            // Held first: a reading and a move then reach the held process or nothing.
            HeldProcess handle = signaller_.hold(pid);
            if (!handle && platform::isNoSuchProcess(handle.error())) continue;
            const auto identity = tree_.identity(pid);
            if (!identity) continue;
            // What cannot be attributed to a person is nobody's to end.
            const std::uint32_t subject = leftOver.subjectUid.value_or(identity->uid);
            if (identity->uid == subject && subject >= firstPersonUid_ && signallable(pid)) {
                toEnd.push_back({pid, subject, std::move(handle)});
                continue;
            }
            logger_.notice("process " + std::to_string(pid) + " of uid " + std::to_string(identity->uid) + " in " +
                           named + " is let go of, not signalled");
            const auto released = handle ? cell.release(*handle)
                                         : std::unexpected(platform::ContainmentError{"not_held", handle.error().message()});
            if (released || released.error().code == "process_gone") {
                ++letGo;
            } else {
                logger_.error("process " + std::to_string(pid) + " cannot leave " + named + ": " + released.error().message);
                othersLeft = true;
            }
        }

        bool wholeCell = !othersLeft && !toEnd.empty();
        if (wholeCell) {
            if (const auto killed = cell.killAll(); !killed) {
                logger_.error(named + " cannot be killed whole (" + killed.error().message + "): one by one instead");
                wholeCell = false;
            }
        }
        int ended = 0;
        for (auto& [pid, subject, handle] : toEnd) {
            const std::error_code error =
                wholeCell ? std::error_code{} : (handle ? signaller_.signal(*handle, SIGKILL) : handle.error());
            if (error && platform::isNoSuchProcess(error)) continue;
            if (!error) ++ended;
            record(pid, subject, error);
        }
        if (wholeCell && !cell.awaitEmpty(std::chrono::steady_clock::now() + LeftOverCells::patience)) {
            logger_.error(named + " is not empty a while after its kill");
        }
        logger_.info(named + " taken up: " + std::to_string(ended) + " ended, " + std::to_string(letGo) +
                     " let go of");
    }

private:
    bool signallable(std::int32_t pid) const { return pid >= 2 && pid != ::getpid(); }

    void record(std::int32_t pid, std::uint32_t subject, const std::error_code& error) {
        TerminatePayload payload{
            .processId = pid,
            .appName = nameOf_(pid),
            .userSid = std::to_string(subject),
            .reason = std::string(LeftOverCells::reason),
            .action = std::string(error ? BlockAction::killFailed : BlockAction::processKilled),
            .gracePeriodSeconds = 0,
        };
        if (error) {
            payload.killError = "pid " + std::to_string(pid) + ": " + error.message();
            logger_.error("forced kill of pid " + std::to_string(pid) + " failed: " + error.message());
        }
        diagnostics_.write(DiagnosticEvent::blockAction, payload);
    }

    MonitorDiagnostics& diagnostics_;
    const std::uint32_t firstPersonUid_;
    const ProcessTreeReader& tree_;
    platform::ProcessSignaller& signaller_;
    const LeftOverCells::NameReader nameOf_;
    const platform::Logger logger_;
};

}  // namespace

void LeftOverCells::takeUp(platform::ProcessContainment& containment, MonitorDiagnostics& diagnostics,
                           std::uint32_t firstPersonUid, const Dependencies& dependencies) {
    std::vector<platform::LeftOverCell> cells = containment.takeLeftOvers();
    if (cells.empty()) return;
    std::unique_ptr<ProcProcessTree> ownTree = dependencies.processTree ? nullptr : std::make_unique<ProcProcessTree>();
    std::unique_ptr<platform::PidfdProcessSignaller> ownSignaller =
        dependencies.signaller ? nullptr : std::make_unique<platform::PidfdProcessSignaller>();
    constexpr std::string_view subsystem = "com.norvale.vantor.mr";
    constexpr std::string_view category = "process-enforcer";
    TakeUp takeUp(diagnostics, firstPersonUid, dependencies.processTree ? *dependencies.processTree : *ownTree,
                  dependencies.signaller ? *dependencies.signaller : *ownSignaller,
                  dependencies.nameOf ? dependencies.nameOf : NameReader(programNameOf),
                  dependencies.logSink
                      ? platform::Logger(std::string(subsystem), std::string(category), *dependencies.logSink)
                      : platform::Logger(std::string(subsystem), std::string(category)));
    // Each cell goes (and with it, unsignalled, whatever still lives in it) once it has been taken up.
    for (platform::LeftOverCell& cell : cells) {
        takeUp.cell(cell);
        cell.cell.reset();
    }
}

}  // namespace norvale::daemon
