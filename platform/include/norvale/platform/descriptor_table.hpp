#pragma once
// The process's table of open files, sized once at the start. The kernel grows the table as
// descriptors are opened, and once threads share it each growth waits out a grace period of RCU
// (10 ms and more) inside the open(2) that needs the room: a daemon that opens a few descriptors
// for each process it ends would stall an ending every time its count of open files doubled.

namespace norvale::platform {

// Raises the soft limit of open files to the hard one, so that a service manager's low default
// (1024) cannot be filled by what a child makes the daemon hold. True when the soft limit is the
// hard one now; false when it could not be raised (it is then left as it was).
bool raiseOpenFileLimit();

// Grows the table to room for `descriptors` (at most the soft limit of open files) at once. Call
// before the program starts threads: alone, the growth costs no wait. True when the table has that
// room now.
bool reserveDescriptorTable(int descriptors);

}  // namespace norvale::platform
