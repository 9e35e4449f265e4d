#include "monitoring/carried_endings.hpp"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "diagnostics/log_categories.hpp"

namespace norvale::daemon {

// One ending and where its steps have got to. Touched by one step at a time.
struct CarriedEndings::Chain {
    Request request;
    EndingsUnderWay::Ending registered;
    Done done;
    std::unique_ptr<ProcessEnforcer::Ending> ending;
    bool terminated = false;
    // The looks for what still runs its run, once the enforcer's ending is over.
    bool looks = false;
    bool looking = false;
    std::set<std::int64_t> handedOn;
    int quietLooks = 0;
    std::chrono::steady_clock::time_point looksUntil{};
    std::optional<std::uint64_t> lookMark;  // the look under way waits for the events sent before it
    std::chrono::steady_clock::time_point lookEventsUntil{};
};

CarriedEndings::CarriedEndings(Dependencies dependencies)
    : enforcer_(*dependencies.enforcer),
      records_(*dependencies.records),
      registry_(dependencies.registry != nullptr
                    ? *dependencies.registry
                    : ownRegistry_.emplace(dependencies.grace,
                                           EndingsUnderWay::Dependencies{.records = dependencies.records,
                                                                         .logSink = dependencies.logSink})),
      inspector_(dependencies.inspector),
      wallClock_(dependencies.wallClock != nullptr ? *dependencies.wallClock : systemClock_),
      execWait_(dependencies.execWait),
      logger_(daemonLogger(LogCategory::processEnforcer, dependencies.logSink)),
      carrier_(dependencies.workers) {}

CarriedEndings::~CarriedEndings() = default;

ProcessEndings::Begun CarriedEndings::start(Request request, Done done, IfUnderWay ifUnderWay) {
    return begin(std::move(request), std::move(done), ifUnderWay, true);
}

ProcessEndings::Begun CarriedEndings::begin(Request request, Done done, IfUnderWay ifUnderWay, bool looks) {
    const std::int64_t processId = request.processId;
    auto chain = std::make_shared<Chain>();
    std::optional<std::string> program;
    std::optional<contracts::Timestamp> createdAt;
    if (inspector_ != nullptr) {
        const auto executable = inspector_->executablePath(processId);
        if (executable && executable->verified && !executable->path.empty()) program = executable->path;
        createdAt = inspector_->creationUtc(processId);
    }
    chain->registered = {.processId = processId, .subject = request.userSid, .program = program, .run = request.run};
    const platform::WallTime now = wallClock_.now();
    {
        std::lock_guard lock(mutex_);
        // From now on its run's forks are stopped as they come, for the ending to find them.
        const auto atOnce = registry_.begin(chain->registered, createdAt, now);
        if (!atOnce) {
            if (ifUnderWay == IfUnderWay::refuse) return Begun::refused;
            if (done) joined_[processId].push_back(std::move(done));
            return Begun::joined;
        }
        if (*atOnce) request.grace = ProcessEnforcer::Grace::none;
        ++chains_;
    }
    chain->ending = enforcer_.ending(processId, request.appName, request.userSid, request.reason, request.lineage,
                                     request.grace);
    chain->looks = looks && request.run != nullptr;
    chain->request = std::move(request);
    chain->done = std::move(done);
    if (!carrier_.start(stepOf(chain))) {
        logger_.error("Termination of process " + std::to_string(processId) + " not started: no thread to carry it");
        letGo(chain->registered, false);
        chainOver();
        return Begun::refused;
    }
    return Begun::started;
}

EndingCarrier::Step CarriedEndings::stepOf(std::shared_ptr<Chain> chain) {
    return [this, chain = std::move(chain)] { return step(chain); };
}

std::optional<EndingCarrier::Next> CarriedEndings::step(const std::shared_ptr<Chain>& shared) {
    Chain& chain = *shared;
    try {
        if (!chain.looking) {
            // What the process forked, and forks from now on, is ended with it.
            if (const auto wait = chain.ending->step()) return EndingCarrier::Next{*wait, stepOf(shared)};
            chain.terminated = chain.ending->result();
            chain.ending.reset();  // its handles go now
            if (chain.looks) {
                chain.looking = true;
                chain.handedOn.insert(chain.request.lineage.begin(), chain.request.lineage.end());
                chain.handedOn.insert(chain.request.processId);
                chain.looksUntil = std::chrono::steady_clock::now() + lineageEndingLongest;
            }
        }
        if (chain.looking) {
            if (const auto wait = lookForWhatStillRuns(chain)) return EndingCarrier::Next{*wait, stepOf(shared)};
        }
    } catch (const std::exception& error) {
        logger_.error("Termination of process " + std::to_string(chain.request.processId) + " failed: " + error.what());
    }
    finish(chain);
    return std::nullopt;
}

std::optional<std::chrono::duration<double>> CarriedEndings::lookForWhatStillRuns(Chain& chain) {
    // A program that hands itself on to a copy every millisecond may have left one outside the
    // ending: what still runs the run is ended too, at once, as the events tell of it, until none
    // is left or a while has passed. A look that finds nothing new may fall between a copy's end and
    // its fork's start: a few such looks in a row end it.
    constexpr int quietLooks = 3;
    constexpr auto lookInterval = std::chrono::milliseconds(10);
    constexpr auto eventsInterval = std::chrono::milliseconds(2);
    if (chain.quietLooks >= quietLooks || std::chrono::steady_clock::now() >= chain.looksUntil) return std::nullopt;
    // Each look reads the records once the events sent before it have been handled; meanwhile the
    // worker is left to other endings, and the look comes back a moment later.
    const auto now = std::chrono::steady_clock::now();
    if (!chain.lookMark) {
        chain.lookMark = monotonicNowNs();
        chain.lookEventsUntil = now + execWait_;
    }
    if (!records_.awaitEventsThrough(*chain.lookMark, now) && records_.hearsExecs() && now < chain.lookEventsUntil) {
        return eventsInterval;
    }
    chain.lookMark.reset();
    std::vector<std::int64_t> fresh;
    for (const std::int64_t pid : records_.processesRunning(chain.request.run)) {
        if (inspector_ != nullptr && !inspector_->isAlive(pid)) continue;
        if (chain.handedOn.insert(pid).second) fresh.push_back(pid);
    }
    if (fresh.empty()) {
        ++chain.quietLooks;
        return lookInterval;
    }
    chain.quietLooks = 0;
    // Ended at once, as an ending of its own (the run's forks still stopped while it is under way);
    // one of them being ended already is left to its ending.
    const Request& ended = chain.request;
    const std::int64_t first = fresh.front();
    fresh.erase(fresh.begin());
    (void)begin(Request{.processId = first,
                        .appName = ended.appName,
                        .userSid = ended.userSid,
                        .reason = ended.reason,
                        .lineage = std::move(fresh),
                        .run = ended.run,
                        .grace = ProcessEnforcer::Grace::none},
                {}, IfUnderWay::refuse, false);
    return std::chrono::duration<double>(0);
}

void CarriedEndings::finish(Chain& chain) {
    if (chain.done) {
        try {
            chain.done(chain.terminated);
        } catch (const std::exception& error) {
            logger_.error("Termination of process " + std::to_string(chain.request.processId) +
                          " failed: " + error.what());
        }
    }
    letGo(chain.registered, chain.terminated);
    chainOver();
}

void CarriedEndings::letGo(const EndingsUnderWay::Ending& ending, bool terminated) {
    std::vector<Done> joined;
    {
        std::lock_guard lock(mutex_);
        registry_.finish(ending, wallClock_.now());
        if (const auto found = joined_.find(ending.processId); found != joined_.end()) {
            joined = std::move(found->second);
            joined_.erase(found);
        }
    }
    for (const Done& done : joined) {
        try {
            done(terminated);
        } catch (const std::exception& error) {
            logger_.error("Termination of process " + std::to_string(ending.processId) + " failed: " + error.what());
        }
    }
}

void CarriedEndings::chainOver() {
    std::lock_guard lock(mutex_);
    if (--chains_ == 0) idle_.notify_all();
}

bool CarriedEndings::carry(EndingCarrier::Step step) {
    {
        std::lock_guard lock(mutex_);
        ++chains_;
    }
    if (carrier_.start(std::move(step))) return true;
    chainOver();
    return false;
}

void CarriedEndings::takeUpLeftOvers(platform::ProcessContainment& containment, MonitorDiagnostics& diagnostics,
                                     std::uint32_t firstPersonUid, LeftOverCells::Dependencies dependencies) {
    std::vector<platform::LeftOverCell> cells = containment.takeLeftOvers();
    if (cells.empty()) return;
    dependencies.registration = {
        .begin =
            [this](std::int32_t pid, std::uint32_t subject) {
                std::lock_guard lock(mutex_);
                return registry_.begin({.processId = pid, .subject = std::to_string(subject)}, std::nullopt,
                                       wallClock_.now())
                    .has_value();
            },
        .finish = [this](std::int32_t pid, std::uint32_t subject,
                         bool killed) { letGo({.processId = pid, .subject = std::to_string(subject)}, killed); },
    };
    const auto shared = std::make_shared<const LeftOverCells>(diagnostics, firstPersonUid, std::move(dependencies));
    for (platform::LeftOverCell& cell : cells) {
        const std::string name = cell.name;
        if (!carry(takeUpStep(std::make_shared<LeftOverCells::TakeUp>(shared, std::move(cell))))) {
            logger_.error("left-over cell " + name + " not taken up: no thread to carry it");
        }
    }
}

EndingCarrier::Step CarriedEndings::takeUpStep(std::shared_ptr<LeftOverCells::TakeUp> takeUp) {
    return [this, takeUp = std::move(takeUp)]() -> std::optional<EndingCarrier::Next> {
        std::optional<std::chrono::duration<double>> wait;
        try {
            wait = takeUp->step();
        } catch (const std::exception& error) {
            logger_.error(std::string("Taking up a left-over cell failed: ") + error.what());
        }
        if (wait) return EndingCarrier::Next{*wait, takeUpStep(takeUp)};
        chainOver();
        return std::nullopt;
    };
}

void CarriedEndings::awaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return chains_ == 0; });
}

}  // namespace norvale::daemon
