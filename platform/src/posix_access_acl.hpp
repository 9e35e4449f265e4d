#pragma once
// The POSIX access-control list of a file or folder, as the kernel keeps it in the extended
// attribute "system.posix_acl_access", and the kernel's check of a write right against it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "norvale/platform/account_credentials.hpp"

namespace norvale::platform {

enum class AclTag : std::uint16_t {
    owner = 0x01,
    namedUser = 0x02,
    owningGroup = 0x04,
    namedGroup = 0x08,
    mask = 0x10,
    other = 0x20,
};

struct AclEntry {
    AclTag tag = AclTag::other;
    std::uint16_t permissions = 0;  // read 4, write 2, execute 1
    std::uint32_t id = 0;           // the uid or gid of a named entry
};

// Decodes the attribute's value. bad_message when it is not a list of version 2 with an entry for
// owner, owning group and others, made of known entries only.
std::expected<std::vector<AclEntry>, std::error_code> decodeAccessAcl(std::span<const std::byte> value);

// The access list of the entry held by `entry` (opened without reading; not a link). None when the
// entry has none or its file system keeps none; an error when it cannot be read or decoded.
std::expected<std::optional<std::vector<AclEntry>>, std::error_code> readAccessAcl(int entry);

// Whether `acl` grants `credentials` the write right on an entry of group `owningGroup`, in the
// kernel's order for anyone but the owner: a named user entry that names them, limited by the mask;
// else the owning group and named group entries they hold, limited by the mask, where any one
// granting suffices and holding any means others' entry no longer applies; else others' entry.
bool aclGrantsWrite(std::span<const AclEntry> acl, const UserCredentials& credentials, gid_t owningGroup);

}  // namespace norvale::platform
