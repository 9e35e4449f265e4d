#pragma once
// Starts the daemon's endings of processes without waiting for them: the orchestrator's (the
// guard's and the engine's), the companion's kill and the web filter's all start theirs here, so
// that every ending is carried the same way, holding no thread of its caller, and is known in one
// place, whoever started it (CarriedEndings). Tests give a fake.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "monitoring/process_enforcer.hpp"
#include "watching/program_run.hpp"

namespace norvale::daemon {

class ProcessEndings {
public:
    // One ending, in the words ProcessEnforcer::terminate() takes.
    struct Request {
        std::int64_t processId = 0;
        std::string appName{};                // recorded
        std::string userSid{};                // the subject, a decimal uid
        std::string reason{};                 // recorded
        std::vector<std::int64_t> lineage{};  // ended with it: other processes of its run
        // The run it ends: its forks are stopped as they come while the ending is under way, and
        // what still runs it once the process has been ended is ended too. None: no run.
        SharedRun run{};
        ProcessEnforcer::Grace grace = ProcessEnforcer::Grace::whole;
    };

    // Hears that an ending is over: true when its process was killed or was gone after the grace
    // (ProcessEnforcer::terminate()'s answer). Runs on a thread of the carrier: it must not wait.
    using Done = std::function<void(bool terminated)>;

    // What start() did.
    enum class Begun {
        started,  // `done` hears of its end
        joined,   // an ending of the process was under way: `done` hears of its end
        refused,  // an ending of the process was under way, or no thread could carry one: nothing started
    };
    // What start() does with a process whose ending is under way already.
    enum class IfUnderWay { refuse, join };

    virtual ~ProcessEndings() = default;

    // Starts ending `request` and returns. A process of a program being ended, that started after
    // that ending began (a relaunch, a copy), is ended at once, whatever `request.grace` says.
    virtual Begun start(Request request, Done done = {}, IfUnderWay ifUnderWay = IfUnderWay::refuse) = 0;

    // Starts every request at once, each joining an ending of its process under way, and waits on
    // the calling thread until all are over; whether each was terminated, in the order of
    // `requests`. Never to be called on a thread of the carrier.
    std::vector<bool> endAndWait(std::vector<Request> requests);
};

}  // namespace norvale::daemon
