#include "norvale/platform/java_class_content.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace norvale::platform {

namespace {

constexpr std::string_view classMagic = "\xCA\xFE\xBA\xBE";
constexpr std::string_view endSignature = "PK\x05\x06";
constexpr std::string_view zip64LocatorSignature = "PK\x06\x07";
constexpr std::string_view classEnding = ".class";
constexpr std::size_t endRecordBytes = 22;
constexpr std::size_t zip64LocatorBytes = 20;
// An end record is followed by a comment of at most this many bytes.
constexpr std::size_t maxCommentBytes = 0xFFFF;
// Past these, a file counts as one that may hold classes: a crafted file must not cost much.
constexpr int maxEndRecords = 64;
constexpr std::uint64_t maxDirectoryBytes = 8 * 1024 * 1024;
constexpr std::size_t chunkBytes = 64 * 1024;

// Reads `size` bytes at `offset` into `into`; false when fewer could be read.
bool readAt(int fd, std::vector<char>& into, std::size_t size, std::uint64_t offset) {
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
        const ssize_t got = ::pread(fd, into.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t littleEndian32(const char* bytes) {
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Whether the directory [from, to) of the file names a class, or cannot be read; it is read a chunk
// at a time, each overlapping the one before so that no name is cut in two unseen.
bool mayNameAClass(int fd, std::uint64_t from, std::uint64_t to) {
    std::vector<char> chunk;
    for (std::uint64_t at = from; at < to;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, to - at));
        if (!readAt(fd, chunk, size, at)) return true;
        if (std::string_view(chunk.data(), chunk.size()).find(classEnding) != std::string_view::npos) return true;
        if (at + size >= to) break;
        at += size - (classEnding.size() - 1);
    }
    return false;
}

}  // namespace

bool mayHoldJavaClasses(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return true;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<char> head;
    if (size >= classMagic.size()) {
        if (!readAt(fd, head, classMagic.size(), 0)) return true;
        if (std::string_view(head.data(), head.size()) == classMagic) return true;
    }
    if (size < endRecordBytes) return false;

    const auto tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, maxCommentBytes + endRecordBytes));
    const std::uint64_t tailAt = size - tailSize;
    std::vector<char> tail;
    if (!readAt(fd, tail, tailSize, tailAt)) return true;
    const std::string_view text(tail.data(), tail.size());
    int records = 0;
    std::uint64_t scanned = 0;
    // Each end record, the last first, as the machine looks for them.
    for (std::size_t at = text.rfind(endSignature, tailSize - endRecordBytes); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(endSignature, at - 1)) {
        if (++records > maxEndRecords) return true;
        const std::uint64_t endAt = tailAt + at;
        // A zip64 archive's directory is told by a record of its own, which is not followed here.
        if (endAt >= zip64LocatorBytes) {
            std::vector<char> locator;
            if (!readAt(fd, locator, zip64LocatorSignature.size(), endAt - zip64LocatorBytes)) return true;
            if (std::string_view(locator.data(), locator.size()) == zip64LocatorSignature) return true;
        }
        const std::uint64_t directorySize = littleEndian32(tail.data() + at + 12);
        if (directorySize > endAt) continue;  // it leads to no directory
        scanned += directorySize;
        if (scanned > maxDirectoryBytes) return true;
        if (mayNameAClass(fd, endAt - directorySize, endAt)) return true;
    }
    return false;
}

}  // namespace norvale::platform
