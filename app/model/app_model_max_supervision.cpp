// Maximum Supervision from the model: the flow runs on a thread of its own (its waits poll and
// sleep), its phases come back through the UI executor, and it turns the safeguards on by asking
// the UI thread to run the activation and waiting for its end. The thread holds the model only
// through an anchor that the model lets go of when it ends, so a late phase changes nothing.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "model/app_model.hpp"
#include "model/maximum_supervision_flow.hpp"
#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::app {

namespace ms = maximum_supervision;

struct SupervisionAnchor {
    explicit SupervisionAnchor(AppModel& owner) : model(&owner) {}

    // Read and cleared on the UI thread only.
    AppModel* model;

    // The flow's wait for an activation it asked the UI thread for.
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;

    void close() {
        model = nullptr;
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

namespace {

// One activation's answer, handed from the UI thread to the flow's thread.
struct ActivationAnswer {
    std::optional<bool> succeeded;
};

}  // namespace

void AppModel::activateMaximumSupervision() {
    const auto& phase = maximumSupervisionPhase();
    if (phase && !std::holds_alternative<ms::Finished>(*phase)) return;
    // Said at once, so that a second press before the thread's first phase arrives starts nothing.
    maximumSupervisionPhase.set(ms::Phase{ms::TurningOnSafeguards{}});

    // The last flow has finished; its thread is at most about to end.
    stopMaximumSupervision();
    supervisionAnchor_ = std::make_shared<SupervisionAnchor>(*this);

    auto anchor = supervisionAnchor_;
    UiExecutor& ui = services_.ui;
    MaximumSupervisionFlow flow;
    flow.turnOnSafeguards = [anchor, &ui] {
        auto answer = std::make_shared<ActivationAnswer>();
        const auto answered = [anchor, answer](bool succeeded) {
            {
                const std::lock_guard lock(anchor->mutex);
                answer->succeeded = succeeded;
            }
            anchor->changed.notify_all();
        };
        ui.post([anchor, answered] {
            AppModel* model = anchor->model;
            if (model == nullptr) return answered(false);
            model->activateVantor([anchor, answered] {
                answered(anchor->model != nullptr && anchor->model->activationSuccess());
            });
        });
        std::unique_lock lock(anchor->mutex);
        anchor->changed.wait(lock, [&] { return answer->succeeded.has_value() || anchor->closed; });
        return answer->succeeded.value_or(false);
    };
    flow.wait = services_.lumiskAccessWait;
    flow.wait.timeout = contracts::LumiskAccessWait::defaultTimeout;
    flow.wait.pollInterval = contracts::LumiskAccessWait::defaultPollInterval;
    flow.wait.reportedSince.reset();
    flow.firstReportTimeout = MaximumSupervisionFlow::standardFirstReportTimeout;

    maximumSupervisionTask_ = std::jthread([flow = std::move(flow), anchor, &ui,
                                            reveal = services_.fileManager](std::stop_token stop) mutable {
        // The reveal waits for the file manager (seconds, at worst) on this thread: it ends with
        // the flow, so that neither Finish Without It nor the model's end waits for it.
        flow.showFullDiskAccessGuidance = [reveal, stop] {
            if (reveal) reveal->showItem(contracts::VantorPaths::serviceBinary, stop);
        };
        flow.run(
            [anchor, &ui](const ms::Phase& phase) {
                ui.post([anchor, phase] {
                    if (anchor->model != nullptr) anchor->model->publishSupervisionPhase(phase);
                });
            },
            std::move(stop));
    });
}

void AppModel::publishSupervisionPhase(const ms::Phase& phase) {
    maximumSupervisionPhase.set(phase);
    if (const auto* waiting = std::get_if<ms::WaitingForFullDiskAccess>(&phase)) {
        lumiskFullDiskAccess.set(waiting->lastReport);
    } else if (const auto* finished = std::get_if<ms::Finished>(&phase)) {
        refreshHealth();
        sendOne(SetupBeacon::fullDiskAccess(finished->result));
    }
}

void AppModel::skipFullDiskAccessStep() { maximumSupervisionTask_.request_stop(); }

void AppModel::stopMaximumSupervision() {
    if (supervisionAnchor_) supervisionAnchor_->close();
    supervisionAnchor_.reset();
    if (maximumSupervisionTask_.joinable()) {
        maximumSupervisionTask_.request_stop();
        maximumSupervisionTask_.join();
    }
}

void AppModel::restartServiceForFullDiskAccess() {
    isRestartingServiceForAccess.set(true);
    // Reinstalling the service restarts it, and a restarted service checks its access afresh.
    background().runFor([helper = services_.helper] { return helper.run({"install-daemon"}); },
                        [this](std::expected<std::string, HelperError> ran) {
                            statusMessage.set(
                                ran ? std::string("Norvale service restarted.")
                                    : "Could not restart the Norvale service: " + ran.error().description());
                            isRestartingServiceForAccess.set(false);
                        });
}

}  // namespace norvale::app
