#pragma once
// The entry's tests use the Qt test application and event-loop wait that every app test program shares.

#include "event_loop.hpp"

namespace norvale::app::testing {

inline QApplication& qtApplication() { return qtTestApplication(); }

}  // namespace norvale::app::testing
