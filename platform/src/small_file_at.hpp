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

// How a reader knows it has read a file to its end. Most files of /proc (maps, mountinfo, any list
// of records) hand out what fits of their records at each read, so only a read that gives nothing
// ends them. A process's stat, status, command line and environment are written out whole at each
// read, as far as the reader asked: a read that gives less than asked has reached the end, and
// reading on only costs another system call (a regular file ends the same way).
enum class FileEnd { emptyRead, shortRead };

SmallFileText readSmallFileAt(int folder, const char* name, std::size_t maxBytes, FileEnd end = FileEnd::emptyRead);

}  // namespace norvale::platform
