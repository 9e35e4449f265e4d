// A library for the end-to-end tests to load into a trusted program, as a preload or as an audit
// module: it does nothing, but its code is mapped into the program from wherever the test put it.
// The loader keeps an audit module only when it answers la_version; without it the program dies
// at once in the loader, and the test would then see a program that ended on its own.

extern "C" unsigned int la_version(unsigned int version) { return version; }

extern "C" int norvale_e2e_preloaded() { return 1; }
