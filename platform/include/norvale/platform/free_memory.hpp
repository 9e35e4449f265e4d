#pragma once
// Hands memory the program has freed back to the system. The allocator keeps freed pages of each
// thread's pool for reuse; after a burst of work that a long-running program repeats only rarely,
// that is resident memory nobody uses until the next burst.

namespace norvale::platform {

// Returns the pages of every pool that hold no live allocation; the allocations themselves stay.
void returnFreedMemory();

}  // namespace norvale::platform
