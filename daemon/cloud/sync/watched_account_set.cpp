#include "cloud/sync/watched_account_set.hpp"

#include <algorithm>
#include <charconv>

#include "cloud/connection/identity_text.hpp"

namespace norvale::daemon {
namespace {

// `text` as an unsigned 64-bit decimal number: digits, optionally after one "+", nothing else.
std::optional<std::uint64_t> unsignedNumber(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

WatchedAccountSet::WatchedAccountSet(const std::vector<std::string>& uids) {
    for (auto& uid : normalize(uids)) uids_.insert(std::move(uid));
}

std::set<std::string> WatchedAccountSet::current() const {
    std::lock_guard lock(mutex_);
    return uids_;
}

std::vector<std::string> WatchedAccountSet::sortedUids() const {
    return sorted(current());
}

void WatchedAccountSet::replace(std::set<std::string> uids) {
    std::lock_guard lock(mutex_);
    uids_.swap(uids);
    // The old members go when `uids` ends, after the lock is released.
}

std::vector<std::string> WatchedAccountSet::normalize(const std::vector<std::string>& uids) {
    std::vector<std::string> out;
    for (const auto& uid : uids) {
        const std::string_view value = identity_text::trimmed(uid);
        if (!value.empty()) out.emplace_back(value);
    }
    return out;
}

bool WatchedAccountSet::isBefore(std::string_view a, std::string_view b) {
    const auto left = unsignedNumber(a);
    const auto right = unsignedNumber(b);
    // Numbers first: comparing a number with a text as texts would make "2" < "10" < "1a" < "2", an
    // order no sort may be given.
    if (left.has_value() != right.has_value()) return left.has_value();
    if (left && *left != *right) return *left < *right;
    // Byte order of UTF-8 is code-point order.
    return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::vector<std::string> WatchedAccountSet::sorted(const std::set<std::string>& uids) {
    std::vector<std::string> out(uids.begin(), uids.end());
    std::ranges::sort(out, [](const std::string& a, const std::string& b) { return isBefore(a, b); });
    return out;
}

std::optional<std::string> WatchedAccountBindings::canonicalUid(std::string_view text, std::uint32_t firstUid) {
    const std::string_view value = identity_text::trimmed(text);
    if (value.empty()) return std::nullopt;
    if (!std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    if (std::to_string(number) != value) return std::nullopt;  // leading zeros
    if (number < firstUid || number > lastUid) return std::nullopt;
    return std::string(value);
}

WatchedAccountBindings WatchedAccountBindings::parse(const nlohmann::json* childBindings, std::uint32_t firstUid) {
    WatchedAccountBindings bindings;
    if (childBindings == nullptr || !childBindings->is_array()) return bindings;
    bindings.isPresent = true;
    std::set<std::string> valid;
    for (const auto& element : *childBindings) {
        std::optional<std::string> uid;
        if (element.is_object()) {
            const auto found = element.find("user_sid");
            if (found != element.end() && found->is_string()) {
                uid = canonicalUid(found->get_ref<const std::string&>(), firstUid);
            }
        }
        if (uid) {
            valid.insert(std::move(*uid));
        } else {
            ++bindings.invalidCount;
        }
    }
    bindings.validUids = WatchedAccountSet::sorted(valid);
    return bindings;
}

}  // namespace norvale::daemon
