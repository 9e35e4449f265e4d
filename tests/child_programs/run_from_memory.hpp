#pragma once

// What the child programs that run on from memory share: each mapping of the program's own file is
// replaced by anonymous memory of the same contents and protection at the same address. Each is
// copied aside and moved over the original in one step, so the code that does it runs on in the
// copy. For programs linked statically, so that their own file is all they map.

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace child_programs {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    int protection = PROT_NONE;
};

// The mappings of the file `own` (by device and inode), as /proc/self/maps lists them; false when
// the list cannot be read.
inline bool mappingsOf(const struct stat& own, std::vector<Mapping>& found) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*x %x:%x %lu", &start, &end, permissions, &major, &minor, &inode) != 6) {
            continue;
        }
        if (inode != own.st_ino || makedev(major, minor) != own.st_dev) continue;
        Mapping mapping{start, end, PROT_NONE};
        if (permissions[0] == 'r') mapping.protection |= PROT_READ;
        if (permissions[1] == 'w') mapping.protection |= PROT_WRITE;
        if (permissions[2] == 'x') mapping.protection |= PROT_EXEC;
        found.push_back(mapping);
    }
    std::fclose(maps);
    return true;
}

// Replaces `mapping` with an anonymous one of the same contents and protection.
inline bool moveToAnonymousMemory(const Mapping& mapping) {
    const std::size_t length = mapping.end - mapping.start;
    void* const original = reinterpret_cast<void*>(mapping.start);
    if ((mapping.protection & PROT_READ) == 0 && ::mprotect(original, length, mapping.protection | PROT_READ) != 0) {
        return false;
    }
    void* const copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return false;
    std::memcpy(copy, original, length);
    if (::mprotect(copy, length, mapping.protection) != 0) return false;
    return ::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, original) == original;
}

enum class RunFromMemory { ran, unreadable, still_mapped };

// Moves every mapping of the program's own file to anonymous memory and checks that none is left.
inline RunFromMemory runFromMemory() {
    struct stat own {};
    if (::stat("/proc/self/exe", &own) != 0) return RunFromMemory::unreadable;
    std::vector<Mapping> mappings;
    if (!mappingsOf(own, mappings)) return RunFromMemory::unreadable;
    for (const Mapping& mapping : mappings) {
        if (!moveToAnonymousMemory(mapping)) return RunFromMemory::still_mapped;
    }
    std::vector<Mapping> left;
    if (!mappingsOf(own, left) || !left.empty()) return RunFromMemory::still_mapped;
    return RunFromMemory::ran;
}

}  // namespace child_programs
