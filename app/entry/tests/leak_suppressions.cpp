// Fontconfig keeps its configuration until the process ends and never frees it; the test program's
// one Qt application loads it as soon as a widget lays out text. Those blocks are not our leaks.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: name fixed by the sanitizer
    return "leak:libfontconfig.so\n";
}
