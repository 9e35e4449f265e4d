// A library for the end-to-end tests to preload into a trusted program: it does nothing, but its
// code is mapped into the program from wherever the test put it.

extern "C" int norvale_e2e_preloaded() { return 1; }
