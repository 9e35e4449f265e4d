#pragma once
// How the dynamic loader reads the names of code in its variables (LD_PRELOAD, LD_AUDIT,
// LD_LIBRARY_PATH) and in the same options of its own when it is run as a program (--preload,
// --audit, --library-path): what separates the entries, and what its dynamic string tokens stand
// for.

#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon {

// What a list of the loader's names holds.
enum class LoaderList {
    preload,      // files, separated by spaces or colons; a bare name is looked up in the library folders
    audit,        // files, separated by colons; a bare name likewise
    libraryPath,  // folders, separated by colons or semicolons; an empty entry is the working folder
};

// The entries of `value`, empty ones included.
std::vector<std::string_view> loaderEntries(std::string_view value, LoaderList list);

// `entry` with the loader's dynamic string tokens replaced: $ORIGIN (or ${ORIGIN}) is the folder of
// `programPath`, the program the loader loads for; $LIB and $PLATFORM name folders the loader picks
// below what precedes them, so a stand-in keeps the place the same.
std::string withLoaderTokens(std::string_view entry, std::string_view programPath);

}  // namespace norvale::daemon
