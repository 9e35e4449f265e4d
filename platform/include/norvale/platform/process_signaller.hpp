#pragma once
// Signals to processes through handles that stay bound to one process: once a process is held, its
// id can be reused by a newcomer and a signal still reaches the held process or nobody. The
// daemon's enforcement signals only through this interface; tests give a fake that records the
// signals or makes them fail.

#include <cstdint>
#include <expected>
#include <system_error>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// One held process. The descriptor belongs to the signaller that made the handle (the system one
// keeps a pidfd there; a fake may keep nothing).
struct ProcessHandle {
    std::int32_t processId = 0;
    UniqueFd descriptor;
};

class ProcessSignaller {
public:
    virtual ~ProcessSignaller() = default;

    // Takes hold of the process that has id `processId` now. Fails with the system's error: "no
    // such process" when there is none, or another (out of descriptors) when it cannot be held.
    virtual std::expected<ProcessHandle, std::error_code> hold(std::int32_t processId) = 0;

    // Sends `signalNumber` to the held process; 0 only asks whether it still exists and may be
    // signalled. An empty code on success, else the system's error ("no such process" once the
    // held process has ended, even when its id is in use again).
    virtual std::error_code signal(const ProcessHandle& process, int signalNumber) = 0;
};

// pidfd_open and pidfd_send_signal.
class PidfdProcessSignaller final : public ProcessSignaller {
public:
    std::expected<ProcessHandle, std::error_code> hold(std::int32_t processId) override;
    std::error_code signal(const ProcessHandle& process, int signalNumber) override;
};

// True when `error` says that the process is gone.
bool isNoSuchProcess(const std::error_code& error);

// True when `error` says that the system is short of descriptors, memory or tasks (EMFILE, ENFILE,
// ENOMEM, EAGAIN): what failed may well work a moment later, and says nothing of the process.
bool isShortOfResources(const std::error_code& error);

}  // namespace norvale::platform
