#include "posix_access_acl.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

namespace norvale::platform {

namespace {

constexpr const char* attributeName = "system.posix_acl_access";
constexpr std::uint32_t version = 2;
constexpr std::size_t headerSize = 4;
constexpr std::size_t entrySize = 8;
constexpr std::uint16_t writeRight = 2;

std::error_code lastError() { return {errno, std::generic_category()}; }
std::error_code malformed() { return std::make_error_code(std::errc::bad_message); }

// The attribute is little-endian on every machine.
std::uint32_t littleEndian(std::span<const std::byte> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
    return value;
}

bool knownTag(std::uint16_t tag) {
    switch (static_cast<AclTag>(tag)) {
        case AclTag::owner:
        case AclTag::namedUser:
        case AclTag::owningGroup:
        case AclTag::namedGroup:
        case AclTag::mask:
        case AclTag::other:
            return true;
    }
    return false;
}

}  // namespace

std::expected<std::vector<AclEntry>, std::error_code> decodeAccessAcl(std::span<const std::byte> value) {
    if (value.size() < headerSize || (value.size() - headerSize) % entrySize != 0) return std::unexpected(malformed());
    if (littleEndian(value.first(headerSize)) != version) return std::unexpected(malformed());
    std::vector<AclEntry> entries;
    entries.reserve((value.size() - headerSize) / entrySize);
    for (std::size_t at = headerSize; at < value.size(); at += entrySize) {
        const auto entry = value.subspan(at, entrySize);
        const auto tag = static_cast<std::uint16_t>(littleEndian(entry.first(2)));
        if (!knownTag(tag)) return std::unexpected(malformed());
        entries.push_back({static_cast<AclTag>(tag), static_cast<std::uint16_t>(littleEndian(entry.subspan(2, 2))),
                           littleEndian(entry.subspan(4, 4))});
    }
    for (const AclTag required : {AclTag::owner, AclTag::owningGroup, AclTag::other}) {
        if (std::ranges::count(entries, required, &AclEntry::tag) != 1) return std::unexpected(malformed());
    }
    return entries;
}

std::expected<std::optional<std::vector<AclEntry>>, std::error_code> readAccessAcl(int entry) {
    // An entry opened without reading has no attributes to read through it; the kernel's link for
    // the descriptor leads to the very entry, by no name.
    const std::string link = "/proc/self/fd/" + std::to_string(entry);
    const char* path = link.c_str();
    // Room for the lists seen in practice; a longer one is read again at its size.
    std::array<std::byte, headerSize + 32 * entrySize> small{};
    ssize_t size = ::getxattr(path, attributeName, small.data(), small.size());
    if (size >= 0) return decodeAccessAcl(std::span(small).first(static_cast<std::size_t>(size)));
    std::vector<std::byte> large;
    for (int attempt = 0; size < 0 && errno == ERANGE && attempt < 3; ++attempt) {
        const ssize_t needed = ::getxattr(path, attributeName, nullptr, 0);
        if (needed < 0) break;
        large.resize(static_cast<std::size_t>(needed));
        size = ::getxattr(path, attributeName, large.data(), large.size());
    }
    if (size >= 0) return decodeAccessAcl(std::span(large).first(static_cast<std::size_t>(size)));
    if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
    return std::unexpected(lastError());
}

bool aclGrantsWrite(std::span<const AclEntry> acl, const UserCredentials& credentials, gid_t owningGroup) {
    std::uint16_t mask = 07;
    for (const AclEntry& entry : acl) {
        if (entry.tag == AclTag::mask) mask = entry.permissions;
    }
    for (const AclEntry& entry : acl) {
        if (entry.tag == AclTag::namedUser && entry.id == credentials.uid) {
            return (entry.permissions & mask & writeRight) != 0;
        }
    }
    bool holdsAGroupEntry = false;
    for (const AclEntry& entry : acl) {
        const bool held = (entry.tag == AclTag::owningGroup && credentials.holds(owningGroup)) ||
                          (entry.tag == AclTag::namedGroup && credentials.holds(static_cast<gid_t>(entry.id)));
        if (!held) continue;
        if ((entry.permissions & mask & writeRight) != 0) return true;
        holdsAGroupEntry = true;
    }
    if (holdsAGroupEntry) return false;
    for (const AclEntry& entry : acl) {
        if (entry.tag == AclTag::other) return (entry.permissions & writeRight) != 0;
    }
    return false;
}

}  // namespace norvale::platform
