#pragma once
// What tells a process apart from a later one that is given the same process id: its effective
// user id and the instant it started (one record for the whole daemon, read from /proc by platform).

#include "norvale/platform/process_identity.hpp"

namespace norvale::daemon {

using ProcessIdentity = platform::ProcessIdentity;

}  // namespace norvale::daemon
