#pragma once

// Test support: a zip archive laid out byte by byte, as a jar holds its entries: each entry empty
// and stored, its local header first, then the central directory that names them all, then the
// end record that tells where that directory lies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform::testing {

inline void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An archive of empty entries named `names`, with `comment` after its end record.
inline std::string zipArchive(const std::vector<std::string>& names, std::string_view comment = "") {
    std::string archive;
    std::string directory;
    for (const std::string& name : names) {
        const auto at = static_cast<std::uint32_t>(archive.size());
        appendLittleEndian(archive, 0x04034b50, 4);  // a local header
        appendLittleEndian(archive, 20, 2);          // the version it needs
        for (int field = 0; field < 4; ++field) appendLittleEndian(archive, 0, 2);  // flags, method, time, date
        for (int field = 0; field < 3; ++field) appendLittleEndian(archive, 0, 4);  // checksum, sizes
        appendLittleEndian(archive, static_cast<std::uint32_t>(name.size()), 2);
        appendLittleEndian(archive, 0, 2);  // no extra field
        archive += name;

        appendLittleEndian(directory, 0x02014b50, 4);  // its directory entry
        appendLittleEndian(directory, 20, 2);
        appendLittleEndian(directory, 20, 2);
        for (int field = 0; field < 4; ++field) appendLittleEndian(directory, 0, 2);  // flags, method, time, date
        for (int field = 0; field < 3; ++field) appendLittleEndian(directory, 0, 4);  // checksum, sizes
        appendLittleEndian(directory, static_cast<std::uint32_t>(name.size()), 2);
        for (int field = 0; field < 4; ++field) appendLittleEndian(directory, 0, 2);  // extra, comment, disk, kind
        appendLittleEndian(directory, 0, 4);
        appendLittleEndian(directory, at, 4);
        directory += name;
    }
    const auto directoryAt = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    appendLittleEndian(archive, 0x06054b50, 4);  // the end record
    appendLittleEndian(archive, 0, 2);
    appendLittleEndian(archive, 0, 2);
    appendLittleEndian(archive, static_cast<std::uint32_t>(names.size()), 2);
    appendLittleEndian(archive, static_cast<std::uint32_t>(names.size()), 2);
    appendLittleEndian(archive, static_cast<std::uint32_t>(directory.size()), 4);
    appendLittleEndian(archive, directoryAt, 4);
    appendLittleEndian(archive, static_cast<std::uint32_t>(comment.size()), 2);
    archive += comment;
    return archive;
}

}  // namespace norvale::platform::testing
