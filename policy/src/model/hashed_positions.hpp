#pragma once
// A compact multimap from text to positions in a list, for indexes held as long as a policy is in
// force: each entry is a 32-bit hash of the text and a position, sorted, with no per-key allocation,
// and a directory of where the entries of each leading-bits value of the hash begin (one slot for
// about every two entries).
// The texts themselves are not kept, so a lookup may also return positions filed under another
// text of the same hash; callers check what they find against the list they index.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace norvale::policy {

class HashedPositions {
public:
    // Files `position` under `text`. Call `finish` after the last one.
    void add(std::string_view text, std::uint32_t position);
    // Sorts the entries (positions of one text ascending), drops repeats and frees spare room.
    void finish();

    // The positions filed under a text of the same hash as `text`, ascending.
    std::span<const std::uint32_t> find(std::string_view text) const;

    bool empty() const { return hashes_.empty(); }

    bool operator==(const HashedPositions&) const = default;

private:
    std::size_t slot_of(std::uint32_t hash) const;

    std::vector<std::uint32_t> hashes_;
    std::vector<std::uint32_t> positions_;
    // Entry index where the hashes of each value of their leading `directory_bits_` bits begin,
    // one more at the end; empty until `finish`.
    std::vector<std::uint32_t> directory_;
    unsigned directory_bits_ = 0;
};

}  // namespace norvale::policy
