#include "norvale/platform/process_signaller.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace norvale::platform {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<ProcessHandle, std::error_code> PidfdProcessSignaller::hold(std::int32_t processId) {
    // Ids below 1 name process groups or every process to kill(2); they are never held.
    if (processId < 1) return std::unexpected(std::make_error_code(std::errc::no_such_process));
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0U);
    if (fd < 0) return std::unexpected(lastError());
    return ProcessHandle{processId, UniqueFd(static_cast<int>(fd))};
}

std::error_code PidfdProcessSignaller::signal(const ProcessHandle& process, int signalNumber) {
    if (!process.descriptor) return std::make_error_code(std::errc::bad_file_descriptor);
    if (::syscall(SYS_pidfd_send_signal, process.descriptor.get(), signalNumber, nullptr, 0U) != 0) return lastError();
    return {};
}

bool isNoSuchProcess(const std::error_code& error) { return error == std::errc::no_such_process; }

bool isShortOfResources(const std::error_code& error) {
    return error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system ||
           error == std::errc::not_enough_memory || error == std::errc::resource_unavailable_try_again;
}

}  // namespace norvale::platform
