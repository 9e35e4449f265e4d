// A program for the end-to-end tests that runs as a packed program does once its stub has unpacked
// it: at its start every mapping of its own file is replaced by anonymous memory of the same
// contents and protection at the same address (each is copied aside and moved over the original in
// one step, so the code that does it runs on in the copy), so that it runs on from memory alone and
// maps its file no more; its exe link still names the file. Then it stays on until a signal ends it.
// Linked statically, so that its own file is all it maps.
//
// Exits when it cannot run from memory: 10 its mappings cannot be read, 11 one cannot be moved or
// the file is still mapped.

#include <unistd.h>

#include "run_from_memory.hpp"

int main() {
    switch (child_programs::runFromMemory()) {
        case child_programs::RunFromMemory::unreadable: return 10;
        case child_programs::RunFromMemory::still_mapped: return 11;
        case child_programs::RunFromMemory::ran: break;
    }
    while (true) ::pause();
}
