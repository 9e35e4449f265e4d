#include "watching/process_tree_reader.hpp"

#include <ranges>
#include <unordered_set>

namespace norvale::daemon {

std::vector<std::int32_t> ProcessTreeReader::descendants(const std::vector<std::int32_t>& roots,
                                                            std::int64_t limit) const {
    if (roots.empty() || limit <= 0) return {};
    const ChildrenLister childrenOf = childrenForWalk();
    std::unordered_set<std::int32_t> seen(roots.begin(), roots.end());
    std::vector<std::vector<std::int32_t>> generations;
    std::vector<std::int32_t> frontier = roots;
    std::int64_t found = 0;
    bool limitReached = false;
    while (!limitReached) {
        std::vector<std::int32_t> next;
        for (const std::int32_t parent : frontier) {
            for (const std::int32_t child : childrenOf(parent)) {
                if (child < 1 || !seen.insert(child).second) continue;
                next.push_back(child);
                if (++found >= limit) {
                    limitReached = true;
                    break;
                }
            }
            if (limitReached) break;
        }
        if (next.empty()) break;
        frontier = next;
        generations.push_back(std::move(next));
    }
    std::vector<std::int32_t> deepestFirst;
    deepestFirst.reserve(static_cast<std::size_t>(found));
    for (const auto& generation : std::views::reverse(generations)) {
        deepestFirst.insert(deepestFirst.end(), generation.begin(), generation.end());
    }
    return deepestFirst;
}

std::optional<std::uint32_t> ProcessTreeReader::owner(std::int32_t processId) const {
    const auto found = identity(processId);
    if (!found) return std::nullopt;
    return found->uid;
}

ProcessTreeReader::ChildrenLister ProcessTreeReader::childrenForWalk() const {
    return [this](std::int32_t processId) { return children(processId); };
}

}  // namespace norvale::daemon
