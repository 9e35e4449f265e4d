#pragma once
// The daemon's own crash reports. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS) makes the process write one report "<process name>-<start stamp>-<pid>.ips" into its
// crash-report folder and then die of that signal as it would have; the crash digest of the next
// start reads it.
//
// The report is a header line of JSON, then one JSON object: "exception" {"type", "signal",
// "code", "address"}, "faultingThread" 0, "threads" [{"frames": [{"imageIndex", "imageOffset",
// "address"}, ...]}] from the faulting instruction outwards, and "usedImages" [{"name", "base"}].
// Frames are placed by image and offset rather than by absolute address, so one fault gives the
// same frames in every run whatever the address-space layout.
//
// Everything the handler needs is prepared at install: the folder is opened, the file named, the
// loaded images listed and the unwinder loaded, so the handler itself only uses async-signal-safe
// calls (openat, write, close, backtrace once loaded, raise).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/file_system.hpp"

namespace norvale::daemon::CrashReportHandler {

// Reports of the process that the folder keeps; older ones are deleted at install.
inline constexpr std::int64_t retainedReports = 20;

// The exception type of a fatal signal: "EXC_BAD_ACCESS" for SIGSEGV and SIGBUS,
// "EXC_BAD_INSTRUCTION" for SIGILL, "EXC_ARITHMETIC" for SIGFPE, "EXC_BREAKPOINT" for SIGTRAP,
// "EXC_CRASH" for the others.
const char* exceptionType(int signal);

// "SIGSEGV" and the like; "SIGUNKNOWN" for a signal it does not know.
const char* signalName(int signal);

// Prepares everything named above and arms the handler for the calling thread's process, with an
// alternate signal stack for the calling thread so that a stack overflow there is reported too
// (every other thread needs a platform::AlternateSignalStack of its own). Creates `directory` (0700)
// when missing; refuses a link there or in place of its parent, and, when running as root, either
// folder not owned by root, creating nothing then. `startedAt` names this run's report. Call once,
// at start: a second call fails and changes nothing; a call that fails with a readable reason arms
// nothing.
std::expected<void, std::string> install(const platform::FileSystem& files, const std::filesystem::path& directory,
                                         std::string_view processName, contracts::Timestamp startedAt);

}  // namespace norvale::daemon::CrashReportHandler
