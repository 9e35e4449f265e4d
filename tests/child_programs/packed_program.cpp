// A program for the end-to-end tests that runs as a packed program does once its stub has unpacked
// it: at its start every mapping of its own file is replaced by anonymous memory of the same
// contents and protection at the same address (each is copied aside and moved over the original in
// one step, so the code that does it runs on in the copy), so that it runs on from memory alone and
// maps its file no more; its exe link still names the file. Then it stays on until a signal ends it.
// Linked statically, so that its own file is all it maps.
//
// Exits when it cannot run from memory: 10 its mappings cannot be read, 11 one cannot be moved or
// the file is still mapped.

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Region {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    int protection = PROT_NONE;
};

// The regions that map the file `own` (by device and inode), as /proc/self/maps lists them; false
// when the list cannot be read.
bool regionsOf(const struct stat& own, std::vector<Region>& regions) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char access[5] = {};
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*x %x:%x %lu", &start, &end, access, &major, &minor, &inode) != 6) continue;
        if (inode != own.st_ino || makedev(major, minor) != own.st_dev) continue;
        Region region{start, end, PROT_NONE};
        if (access[0] == 'r') region.protection |= PROT_READ;
        if (access[1] == 'w') region.protection |= PROT_WRITE;
        if (access[2] == 'x') region.protection |= PROT_EXEC;
        regions.push_back(region);
    }
    std::fclose(maps);
    return true;
}

// Puts anonymous memory holding what `region` holds in its place, with its protection.
bool unpackInPlace(const Region& region) {
    const std::size_t length = region.end - region.start;
    void* const original = reinterpret_cast<void*>(region.start);
    if ((region.protection & PROT_READ) == 0 && ::mprotect(original, length, region.protection | PROT_READ) != 0) {
        return false;
    }
    void* const copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return false;
    std::memcpy(copy, original, length);
    if (::mprotect(copy, length, region.protection) != 0) return false;
    return ::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, original) == original;
}

}  // namespace

int main() {
    struct stat own {};
    if (::stat("/proc/self/exe", &own) != 0) return 10;
    std::vector<Region> regions;
    if (!regionsOf(own, regions)) return 10;
    for (const Region& region : regions) {
        if (!unpackInPlace(region)) return 11;
    }
    std::vector<Region> left;
    if (!regionsOf(own, left) || !left.empty()) return 11;
    while (true) ::pause();
}
