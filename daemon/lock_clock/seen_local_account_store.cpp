#include "lock_clock/seen_local_account_store.hpp"

#include <chrono>
#include <system_error>

#include "settings/decimal_integer.hpp"
#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

// Keys as the fields are named, one line, no final line break.
constexpr contracts::coding::Style fileStyle{.keys = contracts::coding::KeyForm::fieldName,
                                             .layout = contracts::coding::TextLayout::compact};
constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;
constexpr mode_t fileMode = 0600;
// 2001-01-01T00:00:00Z in seconds since 1970-01-01T00:00:00Z.
constexpr double referenceDateSince1970 = 978307200.0;

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::map<std::string, SeenAccountRecord> load(const std::filesystem::path& path) {
    const auto text = platform::readWholeFile(path, maxFileBytes);
    if (!text) return {};
    auto document = contracts::coding::Decoder(fileStyle).decode<SeenAccountStateDocument>(*text);
    if (!document) return {};
    return std::move(document->records);
}

}  // namespace

SeenLocalAccountStore::SeenLocalAccountStore(std::filesystem::path stateFilePath, const platform::WallClock& clock,
                                             std::uint32_t firstObservableUid, platform::LogSink* logSink)
    : stateFilePath_(std::move(stateFilePath)),
      clock_(clock),
      firstObservableUid_(firstObservableUid),
      logger_(daemonLogger(LogCategory::seenAccounts, logSink)),
      records_(load(stateFilePath_)) {}

bool SeenLocalAccountStore::isObservableUid(std::string_view uid, std::uint32_t firstObservableUid) {
    const auto value = parseDecimalInteger(trimmed(uid));
    return value && *value >= firstObservableUid && *value <= lastObservableUid;
}

bool SeenLocalAccountStore::isSeen(std::string_view uid) const {
    std::lock_guard lock(mutex_);
    return records_.contains(std::string(trimmed(uid)));
}

bool SeenLocalAccountStore::tryMarkObserved(std::string_view uid, std::string_view trigger) {
    const std::string key(trimmed(uid));
    if (!isObservableUid(key, firstObservableUid_)) return false;

    std::lock_guard lock(mutex_);
    if (records_.contains(key)) return false;
    const auto since1970 = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
    records_.emplace(key, SeenAccountRecord{since1970 - referenceDateSince1970, std::string(trigger)});
    pendingReport_ = true;
    persist();
    logger_.info("Observed new user UID " + key + "; marked pending local account report.");
    return true;
}

bool SeenLocalAccountStore::consumePendingReport() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingReport_, false);
}

void SeenLocalAccountStore::persist() const {
    const auto text = contracts::coding::Encoder(fileStyle).encode(SeenAccountStateDocument{1, records_});
    if (!text) return;
    std::error_code ignored;
    std::filesystem::create_directories(stateFilePath_.parent_path(), ignored);
    // One rename over the old file: a crash leaves either the old set or the new one.
    if (const auto written = platform::writeWholeFileAtomically(stateFilePath_, *text, fileMode); !written) {
        logger_.error("Failed to persist seen accounts: " + written.error().message);
    }
}

}  // namespace norvale::daemon
