// A program for the end-to-end tests that loads a library some time after its start (no loader
// variable names it): "late-loader <library> <milliseconds>" waits that long, loads the library and
// then waits for signals. Exits 2 when the library cannot be loaded.

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    if (::dlopen(argv[1], RTLD_NOW) == nullptr) return 2;
    while (true) ::pause();
}
