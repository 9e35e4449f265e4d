#include "companion/connection_slots.hpp"

#include <algorithm>
#include <utility>

namespace norvale::daemon {

int ConnectionSlots::fairShare(int total) { return std::max(total / 4, 1); }

ConnectionSlots::ConnectionSlots(int total, int perAccount)
    : total_(std::max(total, 0)), perAccount_(std::max(perAccount, 1)) {}

ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), uid_(other.uid_) {}

void ConnectionSlots::Slot::release() {
    if (slots_ != nullptr) std::exchange(slots_, nullptr)->giveBack(uid_);
}

std::expected<ConnectionSlots::Slot, ConnectionSlots::Refusal> ConnectionSlots::tryTake(
    std::optional<std::uint32_t> uid) {
    std::lock_guard lock(mutex_);
    if (inUse_ >= total_) return std::unexpected(Refusal::allTaken);
    const auto held = byAccount_.find(uid);
    if (held != byAccount_.end() && held->second >= perAccount_) return std::unexpected(Refusal::shareTaken);
    ++inUse_;
    ++byAccount_[uid];
    return Slot(*this, uid);
}

int ConnectionSlots::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

void ConnectionSlots::giveBack(const std::optional<std::uint32_t>& uid) {
    std::lock_guard lock(mutex_);
    --inUse_;
    // An account without a slot leaves no entry behind, so the map holds at most `total` entries.
    if (const auto held = byAccount_.find(uid); held != byAccount_.end() && --held->second <= 0) byAccount_.erase(held);
}

}  // namespace norvale::daemon
