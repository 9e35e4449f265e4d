#include "web_filter/lumisk_liveness.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/whole_file.hpp"
#include "web_filter/lumisk_supervised_browsers.hpp"

namespace norvale::daemon {
namespace {

// Compact, keys sorted, slashes as they are, times in whole seconds with "Z" (and read only so).
constexpr contracts::coding::Style livenessFileStyle{.keys = contracts::coding::KeyForm::snakeCase,
                                             .timestampFractionDigits = 0,
                                             .readsFractionalSeconds = false,
                                             .layout = contracts::coding::TextLayout::compact,
                                             .escapesSlashes = false};
constexpr mode_t livenessFileMode = 0600;

// "subject|browser", or none when either part is empty once trimmed or normalised.
std::optional<std::string> livenessPairKey(std::string_view subjectPlatformId, std::string_view browser) {
    const std::string_view subject = contracts::UnicodeText::trimmed(subjectPlatformId);
    const std::string name = LumiskLivenessStore::normalizeBrowser(browser);
    if (subject.empty() || name.empty()) return std::nullopt;
    return std::string(subject) + "|" + name;
}

bool livenessRecordOrder(const LumiskLivenessRecord& a, const LumiskLivenessRecord& b) {
    return std::tie(a.userSid, a.browser) < std::tie(b.userSid, b.browser);
}

// The file is kept under another name, so that the next save does not replace the records it may
// hold with the ones this run makes.
void setAsideUnreadable(const std::filesystem::path& path, const std::string& why, const platform::Logger& logger) {
    std::filesystem::path aside = path;
    aside += LumiskLivenessStore::unreadableSuffix;
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) {
        logger.error("Lumisk liveness state " + path.string() + " is unreadable (" + why +
                     ") and could not be set aside: " + error.message());
        return;
    }
    logger.error("Lumisk liveness state " + path.string() + " is unreadable (" + why + "); kept as " + aside.string() +
                 ", starting with no armed extension.");
}

std::map<std::string, LumiskLivenessRecord> loadLivenessRecords(const std::filesystem::path& path,
                                                                const platform::Logger& logger) {
    const auto text = platform::readWholeFile(path, LumiskLivenessStore::maxStateFileBytes);
    if (!text) {
        if (text.error().code != "not_found") setAsideUnreadable(path, text.error().message, logger);
        return {};
    }
    auto document = contracts::coding::Decoder(livenessFileStyle).decode<LumiskLivenessStateDocument>(*text);
    if (!document) {
        setAsideUnreadable(path, document.error().message, logger);
        return {};
    }
    std::map<std::string, LumiskLivenessRecord> records;
    for (LumiskLivenessRecord& record : document->armed) {
        const auto key = livenessPairKey(record.userSid, record.browser);
        if (!key) continue;
        // A version no heartbeat may carry stands for none; the pair stays armed.
        if (record.extensionVersion.size() > LumiskLivenessStore::maxExtensionVersionBytes) record.extensionVersion.clear();
        // A later record of the same pair replaces an earlier one.
        records.insert_or_assign(*key, std::move(record));
    }
    return records;
}

platform::Logger makeLivenessLogger(platform::LogSink* sink) {
    return daemonLogger(LogCategory::lumiskLiveness, sink);
}

}  // namespace

LumiskLivenessStore::LumiskLivenessStore(std::filesystem::path stateFilePath, const platform::UptimeClock& uptime,
                                         platform::LogSink* logSink)
    : stateFilePath_(std::move(stateFilePath)),
      uptime_(uptime),
      logger_(makeLivenessLogger(logSink)),
      byKey_(loadLivenessRecords(stateFilePath_, logger_)) {}

std::string LumiskLivenessStore::normalizeBrowser(std::optional<std::string_view> browser) {
    const std::string name = contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(browser.value_or("")));
    const bool known = std::ranges::find(LumiskSupervisedBrowsers::reportingBrowsers, name) !=
                       std::end(LumiskSupervisedBrowsers::reportingBrowsers);
    return known ? name : std::string();
}

LumiskLivenessEdge LumiskLivenessStore::recordBeat(std::string_view subjectPlatformId, std::string_view browser,
                                                   std::optional<std::string_view> extensionVersion,
                                                   contracts::Timestamp receivedAtUtc, double graceWindow) {
    const auto key = livenessPairKey(subjectPlatformId, browser);
    if (!key) return LumiskLivenessEdge::none;
    std::string version(contracts::UnicodeText::trimmed(extensionVersion.value_or("")));
    // The request handler refuses such a beat; a longer version is never kept, so that the file
    // stays within what loading reads.
    if (version.size() > maxExtensionVersionBytes) version.clear();

    std::lock_guard lock(mutex_);
    const double now = uptime_.uptimeSeconds();
    LumiskLivenessEdge edge = LumiskLivenessEdge::none;
    bool mustSave = false;
    if (const auto existing = byKey_.find(*key); existing != byKey_.end()) {
        LumiskLivenessRecord& record = existing->second;
        // Without a beat heard by this process there is no silence to measure: the first beat
        // after a start is never a recovery.
        if (const auto last = lastBeatUptimeByKey_.find(*key);
            last != lastBeatUptimeByKey_.end() && graceWindow < now - last->second) {
            edge = LumiskLivenessEdge::recovered;
            mustSave = true;
        }
        if (!version.empty() && version != record.extensionVersion) {
            record.extensionVersion = version;
            mustSave = true;
        }
        record.lastPersistedBeatAtUtc = receivedAtUtc;
    } else {
        byKey_.emplace(*key, LumiskLivenessRecord{
                                 .userSid = std::string(contracts::UnicodeText::trimmed(subjectPlatformId)),
                                 .browser = normalizeBrowser(browser),
                                 .firstSeenAtUtc = receivedAtUtc,
                                 .lastPersistedBeatAtUtc = receivedAtUtc,
                                 .extensionVersion = version});
        edge = LumiskLivenessEdge::armed;
        mustSave = true;
    }
    lastBeatUptimeByKey_[*key] = now;
    if (mustSave) save();
    return edge;
}

LumiskLivenessStatus LumiskLivenessStore::status(std::string_view subjectPlatformId, std::string_view browser,
                                                 double graceWindow) const {
    const auto key = livenessPairKey(subjectPlatformId, browser);
    if (!key) return LumiskLivenessStatus::neverArmed;
    std::lock_guard lock(mutex_);
    if (!byKey_.contains(*key)) return LumiskLivenessStatus::neverArmed;
    const auto last = lastBeatUptimeByKey_.find(*key);
    if (last == lastBeatUptimeByKey_.end()) return LumiskLivenessStatus::awaitingFirstBeat;
    return uptime_.uptimeSeconds() - last->second > graceWindow ? LumiskLivenessStatus::silent
                                                                : LumiskLivenessStatus::live;
}

std::optional<double> LumiskLivenessStore::secondsSinceLastBeat(std::string_view subjectPlatformId,
                                                                std::string_view browser) const {
    const auto key = livenessPairKey(subjectPlatformId, browser);
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto last = lastBeatUptimeByKey_.find(*key);
    if (last == lastBeatUptimeByKey_.end()) return std::nullopt;
    return std::max(0.0, uptime_.uptimeSeconds() - last->second);
}

std::set<std::string> LumiskLivenessStore::browsersBeating(contracts::Timestamp since) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> browsers;
    for (const auto& [key, record] : byKey_) {
        if (record.lastPersistedBeatAtUtc && *record.lastPersistedBeatAtUtc >= since) browsers.insert(record.browser);
    }
    return browsers;
}

std::vector<LumiskLivenessRecord> LumiskLivenessStore::armedPairs() const {
    std::lock_guard lock(mutex_);
    std::vector<LumiskLivenessRecord> records;
    records.reserve(byKey_.size());
    for (const auto& [key, record] : byKey_) records.push_back(record);
    std::ranges::stable_sort(records, livenessRecordOrder);
    return records;
}

void LumiskLivenessStore::save() const {
    LumiskLivenessStateDocument document;
    document.armed.reserve(byKey_.size());
    for (const auto& [key, record] : byKey_) document.armed.push_back(record);
    std::ranges::stable_sort(document.armed, livenessRecordOrder);

    const auto text = contracts::coding::Encoder(livenessFileStyle).encode(document);
    if (!text) {
        logger_.error("Failed to persist Lumisk liveness: " + text.error().message);
        return;
    }
    std::error_code folderError;
    if (stateFilePath_.has_parent_path()) {
        std::filesystem::create_directories(stateFilePath_.parent_path(), folderError);
    }
    if (folderError) {
        logger_.error("Failed to persist Lumisk liveness: " + folderError.message());
        return;
    }
    // Memory keeps the new state either way; the next save writes it again.
    if (const auto written = platform::writeWholeFileAtomically(stateFilePath_, *text, livenessFileMode); !written) {
        logger_.error("Failed to persist Lumisk liveness: " + written.error().message);
    }
}

}  // namespace norvale::daemon
