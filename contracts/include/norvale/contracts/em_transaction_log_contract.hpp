#pragma once
// Where the session agent keeps its daily transaction log, as every side must agree on it.

#include <string>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts::EmTransactionLogContract {

inline constexpr std::string_view defaultDataRoot = "/Library/Application Support/Norvale";
inline constexpr std::string_view dataRootEnvironmentKey = "NORVALE_DATA_ROOT";
inline constexpr std::string_view directoryRelativeToDataRoot = "logs/em";
inline constexpr std::string_view fallbackDirectory = "/tmp";

// The data root with "logs/em" appended as one path component: one separator between them, none
// doubled when the root already ends in one ("/srv/root/" and "/srv/root" give "/srv/root/logs/em").
std::string primaryDirectory(std::string_view dataRoot);

// "em-transactions-YYYYMMDD.jsonl" with the date of `instant` in UTC: the file changes at 00:00
// UTC, whatever the machine's time zone.
std::string fileName(Timestamp instant);

}  // namespace norvale::contracts::EmTransactionLogContract
