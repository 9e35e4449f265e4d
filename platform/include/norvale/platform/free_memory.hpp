#pragma once
// Hands memory the program has freed back to the system. The allocator keeps freed pages of each
// thread's pool for reuse; after a burst of work that a long-running program repeats only rarely,
// that is resident memory nobody uses until the next burst.

namespace norvale::platform {

// Returns the pages of every pool that hold no live allocation; the allocations themselves stay.
void returnFreedMemory();

// From now on every block of 128 KiB or more is taken from the system on its own and goes back to
// it when freed. The allocator otherwise learns from each large block freed to keep blocks of that
// size in the freeing thread's pool, so a program whose threads now and then read a request of
// megabytes from a client would keep that much per thread for good. Call once, at the start.
void returnLargeBlocksWhenFreed();

}  // namespace norvale::platform
