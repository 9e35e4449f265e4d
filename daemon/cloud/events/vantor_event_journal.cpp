#include "cloud/events/vantor_event_journal.hpp"

#include <cerrno>
#include <cstring>

#include "norvale/platform/append_file.hpp"
#include "norvale/platform/whole_file.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::daemon {
namespace {

constexpr mode_t journalFileMode = 0600;

std::string headerLine(std::string_view snapshotFingerprint) {
    return std::string(R"({"snapshot":")") + std::string(snapshotFingerprint) + "\"}";
}

std::string systemError(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::string VantorEventJournal::fingerprint(std::string_view snapshot) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char byte : snapshot) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    return text;
}

VantorEventJournal::Reading VantorEventJournal::read(const std::filesystem::path& path,
                                                     std::string_view snapshotFingerprint, std::size_t maxBytes,
                                                     const LineReader& onLine) {
    Reading reading;
    const auto text = platform::readWholeFile(path, maxBytes);
    if (!text) return reading;
    reading.bytes = text->size();

    std::string_view rest = *text;
    const auto headerEnd = rest.find('\n');
    if (headerEnd == std::string_view::npos || rest.substr(0, headerEnd) != headerLine(snapshotFingerprint)) {
        return reading;
    }
    reading.continuesSnapshot = true;
    rest.remove_prefix(headerEnd + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return reading;  // torn by a crash mid-write
        if (!onLine(rest.substr(0, end))) return reading;
        rest.remove_prefix(end + 1);
    }
    reading.complete = true;
    return reading;
}

std::expected<void, std::string> VantorEventJournal::open(platform::AppendStart start) {
    descriptor_.reset();
    // A journal left with a wider mode by hand is narrowed: it holds children's activity.
    auto fd = platform::openAppendFile(path_, journalFileMode, start);
    if (!fd) return std::unexpected(fd.error().message);
    descriptor_ = std::make_shared<platform::UniqueFd>(std::move(*fd));
    return {};
}

std::expected<void, std::string> VantorEventJournal::begin(std::string_view snapshotFingerprint) {
    bytes_ = 0;
    if (auto opened = open(platform::AppendStart::empty); !opened) return opened;
    if (auto written = append(headerLine(snapshotFingerprint)); !written) return written;
    if (auto forced = force(*descriptor_); !forced) {
        close();
        return forced;
    }
    // The journal may be new: its name must be on disk as well.
    if (auto forced = platform::forceFolderOf(path_); !forced) {
        close();
        return std::unexpected(forced.error().message);
    }
    return {};
}

std::expected<void, std::string> VantorEventJournal::reopen(std::uintmax_t bytes) {
    bytes_ = bytes;
    return open(platform::AppendStart::keep);
}

std::expected<void, std::string> VantorEventJournal::append(std::string_view line) {
    if (!isOpen()) return std::unexpected("the journal " + path_.string() + " is closed");
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    if (!platform::writeAll(descriptor_->get(), bytes)) {
        const auto error = systemError("cannot write", path_);
        close();
        return std::unexpected(error);
    }
    bytes_ += bytes.size();
    return {};
}

std::expected<void, std::string> VantorEventJournal::force(const platform::UniqueFd& descriptor) {
    if (auto forced = platform::forceData(descriptor); !forced) {
        return std::unexpected("the journal: " + forced.error().message);
    }
    return {};
}

}  // namespace norvale::daemon
