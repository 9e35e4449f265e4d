#pragma once
// Reading the small files of a process folder in /proc: opened below the folder's descriptor, never
// through a link, and capped so that one process cannot cost much.

#include <cstddef>
#include <optional>
#include <string>

namespace norvale::platform {

// The whole of a small file below `folder`. The error number of a failed open is kept, so that a
// missing file can be told from an unreadable one.
struct SmallFileText {
    std::optional<std::string> text;  // none when it cannot be opened or read, or is larger than the cap
    int openError = 0;
};

SmallFileText readSmallFileAt(int folder, const char* name, std::size_t maxBytes);

}  // namespace norvale::platform
