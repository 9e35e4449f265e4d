// Measures a property list without parsing it: how deep it nests and how many nodes the parser
// would make. The binary form is a graph of numbered objects that may name one object many times
// (and the parser makes a node per naming) or name themselves, so it is walked once per object,
// without recursion, each object's depth and node count kept for every later reference to it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/platform/property_list.hpp"

namespace norvale::platform {
namespace {

struct ListShape {
    int depth = 0;
    std::size_t nodes = 0;
};

std::string nestingRefusal() {
    return "the property list nests deeper than " + std::to_string(maxPropertyListNesting) + " levels";
}

std::string nodesRefusal() {
    return "the property list holds more than " + std::to_string(maxPropertyListNodes) + " values";
}

// The XML form, by its tags: every element that is not empty opens a level.
std::optional<std::string> xmlRefusal(std::string_view text) {
    int depth = 0;
    std::size_t nodes = 0;
    std::size_t at = 0;
    // Moves past the next `end`; false when the text ends first (the parser refuses such a text).
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        if (found == std::string_view::npos) return false;
        at = found + end.size();
        return true;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) break;
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>")) break;
        } else if (rest.starts_with("<?")) {
            if (!skipPast("?>")) break;
        } else if (rest.starts_with("<!")) {
            // A declaration, with its internal subset in brackets.
            int brackets = 0;
            for (++at; at < text.size(); ++at) {
                if (text[at] == '[') ++brackets;
                if (text[at] == ']' && brackets > 0) --brackets;
                if (text[at] == '>' && brackets == 0) break;
            }
        } else if (rest.starts_with("</")) {
            depth = std::max(depth - 1, 0);
            if (!skipPast(">")) break;
        } else {
            // A start tag, to its end outside quoted attribute values.
            char quote = 0;
            std::size_t end = at + 1;
            for (; end < text.size(); ++end) {
                const char c = text[end];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= text.size()) break;
            if (++nodes > maxPropertyListNodes) return nodesRefusal();
            if (text[end - 1] != '/' && ++depth > maxPropertyListNesting) return nestingRefusal();
            at = end + 1;
        }
    }
    return std::nullopt;
}

// The binary form ("bplist00", objects, an offset table, a 32-byte trailer).
class BinaryList {
public:
    explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::string> refusal() {
        if (!readTrailer()) return malformed("its trailer or offset table lies outside it");
        std::vector<State> states(static_cast<std::size_t>(objectCount_), State::unvisited);
        std::vector<ListShape> shapes(static_cast<std::size_t>(objectCount_));
        struct Frame {
            std::uint64_t object;
            std::vector<std::uint64_t> children;
            std::size_t next = 0;
            ListShape shape{};
        };
        std::vector<Frame> path;
        const auto enter = [&](std::uint64_t object) -> std::optional<std::string> {
            auto children = childrenOf(object);
            if (!children) return malformed("an object or reference lies outside it");
            states[object] = State::open;
            // Every object named is a node of its own, a dictionary's keys included.
            path.push_back(Frame{object, std::move(*children), 0, ListShape{isContainer_ ? 1 : 0, 1}});
            // The path holds the leaf at its end as well.
            if (static_cast<int>(path.size()) > maxPropertyListNesting + 1) return nestingRefusal();
            return std::nullopt;
        };
        if (auto refused = enter(topObject_)) return refused;
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next < frame.children.size()) {
                const std::uint64_t child = frame.children[frame.next++];
                if (states[child] == State::open) return malformed("an object holds itself");
                if (states[child] == State::unvisited) {
                    if (auto refused = enter(child)) return refused;
                    continue;
                }
                if (auto refused = add(frame.shape, shapes[child])) return refused;
                continue;
            }
            const std::uint64_t done = frame.object;
            const ListShape shape = frame.shape;
            path.pop_back();
            states[done] = State::measured;
            shapes[done] = shape;
            if (!path.empty()) {
                if (auto refused = add(path.back().shape, shape)) return refused;
            }
        }
        return std::nullopt;
    }

private:
    enum class State : std::uint8_t { unvisited, open, measured };

    static std::string malformed(std::string_view why) { return "the binary property list is malformed: " + std::string(why); }

    static std::optional<std::string> add(ListShape& parent, const ListShape& child) {
        parent.nodes = std::min(parent.nodes + child.nodes, maxPropertyListNodes + 1);
        if (parent.nodes > maxPropertyListNodes) return nodesRefusal();
        // A container lies one level above its deepest child.
        parent.depth = std::max(parent.depth, child.depth + 1);
        if (parent.depth > maxPropertyListNesting) return nestingRefusal();
        return std::nullopt;
    }

    // The unsigned big-endian number of `size` bytes at `offset`, when it lies inside.
    std::optional<std::uint64_t> number(std::uint64_t offset, std::uint64_t size) const {
        if (size == 0 || size > 8 || offset > bytes_.size() || size > bytes_.size() - offset) return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[offset + i]);
        return value;
    }

    bool readTrailer() {
        constexpr std::uint64_t header = 8;
        constexpr std::uint64_t trailer = 32;
        if (bytes_.size() < header + trailer) return false;
        const std::uint64_t at = bytes_.size() - trailer;
        offsetSize_ = static_cast<unsigned char>(bytes_[at + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[at + 7]);
        const auto count = number(at + 8, 8);
        const auto top = number(at + 16, 8);
        const auto table = number(at + 24, 8);
        if (!count || !top || !table || offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        // Every object takes a byte at least, and so does each entry of the table.
        if (*count == 0 || *count > at || *top >= *count || *table < header || *table > at ||
            *count > (at - *table) / offsetSize_) {
            return false;
        }
        objectCount_ = *count;
        topObject_ = *top;
        tableOffset_ = *table;
        return true;
    }

    // The objects `object` names, keys first for a dictionary; sets isContainer_.
    std::optional<std::vector<std::uint64_t>> childrenOf(std::uint64_t object) {
        isContainer_ = false;
        const auto offset = number(tableOffset_ + object * offsetSize_, offsetSize_);
        if (!offset || *offset < 8 || *offset >= tableOffset_) return std::nullopt;
        const unsigned char marker = static_cast<unsigned char>(bytes_[*offset]);
        const unsigned kind = marker >> 4;
        // Arrays (0xA), sets (0xC) and dictionaries (0xD) name other objects; nothing else does.
        if (kind != 0xA && kind != 0xC && kind != 0xD) return std::vector<std::uint64_t>{};
        isContainer_ = true;
        std::uint64_t count = marker & 0x0F;
        std::uint64_t refsAt = *offset + 1;
        if (count == 0x0F) {
            // The count follows as an integer object: 0x1n and 2^n bytes.
            const auto intMarker = number(refsAt, 1);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3) return std::nullopt;
            const std::uint64_t size = std::uint64_t{1} << (*intMarker & 0x0F);
            const auto read = number(refsAt + 1, size);
            if (!read) return std::nullopt;
            count = *read;
            refsAt += 1 + size;
        }
        const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
        if (count > (tableOffset_ - std::min(refsAt, tableOffset_)) / (refSize_ * perEntry)) return std::nullopt;
        std::vector<std::uint64_t> children;
        children.reserve(count * perEntry);
        for (std::uint64_t i = 0; i < count * perEntry; ++i) {
            const auto ref = number(refsAt + i * refSize_, refSize_);
            if (!ref || *ref >= objectCount_) return std::nullopt;
            children.push_back(*ref);
        }
        return children;
    }

    std::string_view bytes_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    bool isContainer_ = false;
};

}  // namespace

std::optional<std::string> propertyListRefusal(std::string_view bytes) {
    if (bytes.size() > maxPropertyListBytes) {
        return "the property list is larger than " + std::to_string(maxPropertyListBytes) + " bytes";
    }
    if (bytes.starts_with("bplist00")) return BinaryList(bytes).refusal();
    return xmlRefusal(bytes);
}

}  // namespace norvale::platform
