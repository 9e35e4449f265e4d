#pragma once
// The agent's own threads for blocking exchanges with the daemon. An exchange can last up to
// 125 s (a guidance answer), so it must not run on Qt's global pool, whose size follows the
// number of cores: on a two-core machine one long answer would hold up the polls.

#include <QThreadPool>

namespace norvale::agent {

// Threads of the shared exchange pool: enough for the longest exchanges to run beside the polls.
inline constexpr int exchangeThreadCount = 8;

// The one pool of the process, made on first use with `exchangeThreadCount` threads. It is never
// destroyed, so leaving the process never waits for an exchange still under way.
QThreadPool& exchangeThreadPool();

}  // namespace norvale::agent
