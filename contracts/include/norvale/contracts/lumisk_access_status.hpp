#pragma once
// The daemon's statement of whether it holds the access that the web filter needs, in the file
// "lumisk-access.json" beside its diagnostic log: {"full_disk_access": true, "checked_at_utc":
// "2025-03-01T10:15:30Z"}, both keys required, times in whole seconds (a fraction is refused).

#include <filesystem>
#include <optional>
#include <string_view>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

struct LumiskAccessStatus {
    static constexpr std::string_view fileName = "lumisk-access.json";

    bool fullDiskAccess{};
    Timestamp checkedAtUtc{};  // when the daemon made the observation

    bool operator==(const LumiskAccessStatus&) const = default;

    static constexpr auto describe() {
        using R = LumiskAccessStatus;
        return coding::record<R>(coding::required("fullDiskAccess", &R::fullDiskAccess),
                                 coding::required("checkedAtUtc", &R::checkedAtUtc));
    }

    static constexpr coding::Style style{coding::KeyForm::snakeCase, 0, false};
    // A new writer and reader of the file's JSON.
    static coding::Encoder makeEncoder() { return coding::Encoder(style); }
    static coding::Decoder makeDecoder() { return coding::Decoder(style); }

    // The record in the file at `path`; none when it cannot be read or decoded.
    static std::optional<LumiskAccessStatus> read(const std::filesystem::path& path);
};

}  // namespace norvale::contracts
