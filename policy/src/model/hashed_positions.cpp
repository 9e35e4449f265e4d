#include "model/hashed_positions.hpp"

#include <algorithm>
#include <functional>
#include <numeric>

namespace norvale::policy {
namespace {

// The high half of the library's 64-bit hash: the texts are checked by the callers anyway, so a
// rare equal hash costs one more comparison, while half the room is saved on every entry.
std::uint32_t hash_of(std::string_view text) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)) >> 32);
}

}  // namespace

void HashedPositions::add(std::string_view text, std::uint32_t position) {
    hashes_.push_back(hash_of(text));
    positions_.push_back(position);
}

void HashedPositions::finish() {
    std::vector<std::uint32_t> order(hashes_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return hashes_[a] != hashes_[b] ? hashes_[a] < hashes_[b] : positions_[a] < positions_[b];
    });
    std::vector<std::uint32_t> hashes;
    std::vector<std::uint32_t> positions;
    hashes.reserve(order.size());
    positions.reserve(order.size());
    for (const std::uint32_t at : order) {
        if (!hashes.empty() && hashes.back() == hashes_[at] && positions.back() == positions_[at]) continue;
        hashes.push_back(hashes_[at]);
        positions.push_back(positions_[at]);
    }
    hashes.shrink_to_fit();
    positions.shrink_to_fit();
    hashes_ = std::move(hashes);
    positions_ = std::move(positions);

    // About two entries per directory slot, so a lookup searches a handful of entries. An empty
    // table keeps no directory, as one never filled.
    directory_bits_ = 0;
    directory_.clear();
    if (hashes_.empty()) {
        directory_.shrink_to_fit();
        return;
    }
    while (directory_bits_ < 30 && (std::size_t{2} << directory_bits_) < hashes_.size()) ++directory_bits_;
    directory_.assign((std::size_t{1} << directory_bits_) + 1, 0);
    for (const std::uint32_t hash : hashes_) ++directory_[slot_of(hash) + 1];
    std::partial_sum(directory_.begin(), directory_.end(), directory_.begin());
}

std::size_t HashedPositions::slot_of(std::uint32_t hash) const {
    return directory_bits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (32 - directory_bits_));
}

std::span<const std::uint32_t> HashedPositions::find(std::string_view text) const {
    if (directory_.empty()) return {};
    const std::uint32_t hash = hash_of(text);
    const std::size_t slot = slot_of(hash);
    const auto begin_of_slot = hashes_.begin() + directory_[slot];
    const auto end_of_slot = hashes_.begin() + directory_[slot + 1];
    const auto [first, last] = std::equal_range(begin_of_slot, end_of_slot, hash);
    const auto begin = static_cast<std::size_t>(first - hashes_.begin());
    return {positions_.data() + begin, static_cast<std::size_t>(last - first)};
}

}  // namespace norvale::policy
