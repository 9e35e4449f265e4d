#include "core/em_transaction_log.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "norvale/contracts/diagnostic_timestamp.hpp"
#include "norvale/contracts/em_transaction_log_contract.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::agent {
namespace {

namespace LogContract = contracts::EmTransactionLogContract;
using Outcome = EmTransactionLog::AppendOutcome;

// Interrupted write() calls retried within one line before the line fails.
constexpr int kWriteInterruptRetries = 16;
// The wait after refused lock attempt i is min(i + 2, this) milliseconds.
constexpr int kLongestLockWaitMs = 25;

nlohmann::json toJson(const EmValue& value) {
    return std::visit(
        [](const auto& held) -> nlohmann::json {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, EmValue::Array>) {
                auto list = nlohmann::json::array();
                for (const auto& item : held) list.push_back(toJson(item));
                return list;
            } else {
                return nlohmann::json(held);
            }
        },
        value.storage());
}

// Writes every byte; 0 on success, else the errno that stopped it (EIO for a write of nothing).
int writeAll(int fd, std::string_view bytes) {
    int interrupts = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0) {
            return EIO;
        } else if (errno == EINTR) {
            if (++interrupts > kWriteInterruptRetries) return EINTR;
        } else {
            return errno;
        }
    }
    return 0;
}

Outcome writtenOutcome(int error, Outcome success) {
    return error == 0 ? success : Outcome::failed("write", error);
}

}  // namespace

std::string_view EmTransactionLog::kindText(Kind kind) {
    switch (kind) {
        case Kind::mrAlert: return "mr_alert";
        case Kind::userAction: return "user_action";
        case Kind::ui: return "ui";
        case Kind::em: return "em";
    }
    return "em";
}

std::int64_t EmTransactionLog::Identity::currentAuditSessionId() {
    std::ifstream in("/proc/self/sessionid");
    std::string text;
    if (!(in >> text)) return -1;
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // 4294967295 is the kernel's "no audit session".
    if (error != std::errc() || end != text.data() + text.size() || id >= 4294967295ULL) return -1;
    return static_cast<std::int64_t>(id);
}

EmTransactionLog::Identity EmTransactionLog::Identity::current() {
    Identity identity;
    identity.sessionId = currentAuditSessionId();
    const uid_t uid = ::getuid();
    identity.userSid = std::to_string(uid);
    identity.pid = ::getpid();

    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_name != nullptr) identity.userName = found->pw_name;
    return identity;
}

EmTransactionLog::EmTransactionLog(std::vector<std::string> directories, Identity identity,
                                   const platform::WallClock& clock, platform::Sleeper& sleeper, int lockAttempts,
                                   platform::LogSink* logSink)
    : directories_(std::move(directories)),
      identity_(std::move(identity)),
      clock_(clock),
      sleeper_(sleeper),
      lockAttempts_(std::max(lockAttempts, 0)),
      logger_(logSink != nullptr ? platform::Logger("com.norvale.vantor.em", "em-transactions", *logSink)
                                 : platform::Logger("com.norvale.vantor.em", "em-transactions")) {}

EmTransactionLog& EmTransactionLog::shared() {
    static const platform::SystemWallClock clock;
    static platform::SystemSleeper sleeper;
    static EmTransactionLog log = [] {
        std::map<std::string, std::string> environment;
        if (const char* root = ::getenv(LogContract::dataRootEnvironmentKey.data())) {
            environment.emplace(LogContract::dataRootEnvironmentKey, root);
        }
        return EmTransactionLog(defaultDirectories(environment), Identity::current(), clock, sleeper);
    }();
    return log;
}

std::vector<std::string> EmTransactionLog::defaultDirectories(const std::map<std::string, std::string>& environment) {
    std::string_view root;
    if (const auto found = environment.find(std::string(LogContract::dataRootEnvironmentKey));
        found != environment.end()) {
        root = contracts::UnicodeText::trimmed(found->second);
    }
    if (root.empty()) root = LogContract::defaultDataRoot;
    return {LogContract::primaryDirectory(root), std::string(LogContract::fallbackDirectory)};
}

EmTransactionLog::AppendOutcome EmTransactionLog::append(std::string_view bytes, const std::string& path,
                                                         int lockAttempts, platform::Sleeper& sleeper) {
    // O_NONBLOCK: a named pipe planted at the path must not hold the writer up. Without a reader
    // the open fails (ENXIO); with one it opens and is refused below as not a regular file. On a
    // regular file the flag changes nothing.
    platform::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!file) return Outcome::failed("open", errno);

    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return Outcome::failed("fstat", errno);
    if (!S_ISREG(status.st_mode)) return Outcome::failed("not_regular_file", 0);

    // The daily file is shared by the agents of every user: make it writable for all of them
    // whatever our file-creation mask narrowed. Only the owner may change it.
    constexpr mode_t everyoneReadsAndWrites = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    if (status.st_uid == ::geteuid() && (status.st_mode & everyoneReadsAndWrites) != everyoneReadsAndWrites) {
        (void)::fchmod(file.get(), everyoneReadsAndWrites);
    }

    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            const int error = writeAll(file.get(), bytes);
            ::flock(file.get(), LOCK_UN);
            return writtenOutcome(error, Outcome::appended());
        }
        const int refusal = errno;
        if (refusal != EWOULDBLOCK && refusal != EINTR) break;
        sleeper.sleepFor(std::chrono::milliseconds(std::min(attempt + 2, kLongestLockWaitMs)), std::stop_token());
    }
    // Appending keeps the line in one piece at the end of the file even without the lock, unless
    // another writer's line is just as unlucky.
    return writtenOutcome(writeAll(file.get(), bytes), Outcome::appendedWithoutLock());
}

EmTransactionLog::WriteResult EmTransactionLog::write(std::string_view event, Kind kind, const EmPayload& payload) {
    const auto now = clock_.now();
    std::string line;
    try {
        auto body = nlohmann::json::object();
        for (const auto& [key, value] : payload) body[key] = toJson(value);
        const nlohmann::json record = {
            {"timestamp_utc", contracts::DiagnosticTimestamp::string(now)},
            {"event", std::string(event)},
            {"kind", std::string(kindText(kind))},
            {"session_id", identity_.sessionId},
            {"user_name", identity_.userName},
            {"user_sid", identity_.userSid},
            {"pid", identity_.pid},
            {"payload", std::move(body)},
        };
        // Keys come out in byte order (the JSON object is an ordered map); bytes that are not
        // UTF-8 become U+FFFD rather than cost the line.
        line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        logger_.error("em-transactions: could not encode " + std::string(event));
        return {std::nullopt, AppendOutcome::failed("encode", 0)};
    }
    line.push_back('\n');
    const std::string fileName = LogContract::fileName(now);

    std::lock_guard gate(gate_);
    if (directories_.empty()) return {std::nullopt, AppendOutcome::failed("no_directory", 0)};
    AppendOutcome last;
    for (const auto& directory : directories_) {
        const std::string path = (std::filesystem::path(directory) / fileName).string();
        last = append(line, path, lockAttempts_, sleeper_);
        switch (last.status) {
            case AppendOutcome::Status::appended: return {path, last};
            case AppendOutcome::Status::appendedWithoutLock:
                logger_.notice("em-transactions: " + std::string(event) + " appended to " + path +
                               " without the line lock");
                return {path, last};
            case AppendOutcome::Status::failed:
                logger_.info("em-transactions: " + path + " refused at " + last.stage + " errno " +
                             std::to_string(last.error));
                break;
        }
    }
    return {std::nullopt, last};
}

}  // namespace norvale::agent
