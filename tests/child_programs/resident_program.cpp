// A program for the end-to-end tests that stays on until a signal ends it, as a parent's own tool
// does. Built once linked statically and once as a static position-independent program, so that
// it maps nothing but its own file (and the static-pie one relocates itself, with no loader).

#include <unistd.h>

int main() {
    while (true) ::pause();
}
