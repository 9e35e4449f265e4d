#include "model/limit_kind.hpp"

#include <array>
#include <mutex>
#include <set>

namespace norvale::policy {
namespace {

enum KnownKind : std::size_t { kNone, kApp, kGroup, kDevice, kGlobal, kWeb, kKnownCount };

const std::array<std::string, kKnownCount>& known_kinds() {
    static const std::array<std::string, kKnownCount> kinds{"", "app", "group", "device", "global", "web"};
    return kinds;
}

// Texts of kinds outside the known five. A set's elements never move, so the pointers handed out
// stay valid; entries are never removed.
const std::string* other_kind(std::string_view text) {
    static std::mutex guard;
    static std::set<std::string, std::less<>> texts;
    const std::lock_guard lock(guard);
    auto it = texts.find(text);
    if (it == texts.end()) it = texts.emplace(text).first;
    return &*it;
}

}  // namespace

LimitKind::LimitKind() : text_(&known_kinds()[kNone]) {}

LimitKind::LimitKind(std::string_view text) {
    for (const std::string& known : known_kinds()) {
        if (known == text) {
            text_ = &known;
            return;
        }
    }
    text_ = other_kind(text);
}

LimitKind LimitKind::app() { return LimitKind(&known_kinds()[kApp]); }
LimitKind LimitKind::group() { return LimitKind(&known_kinds()[kGroup]); }
LimitKind LimitKind::device() { return LimitKind(&known_kinds()[kDevice]); }
LimitKind LimitKind::global() { return LimitKind(&known_kinds()[kGlobal]); }
LimitKind LimitKind::web() { return LimitKind(&known_kinds()[kWeb]); }

}  // namespace norvale::policy
