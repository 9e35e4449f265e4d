#include "cloud/events/unknown_app_candidate_store.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using contracts::Timestamp;
using std::chrono::seconds;

Timestamp candidateAt(int second) { return Timestamp{} + seconds(1'700'000'000 + second); }

struct CandidateCall {
    std::string subject;
    std::string name;
    std::string path;
    std::optional<std::string> reason;
    int at;
};

void recordAll(UnknownAppCandidateStore& store, const std::vector<CandidateCall>& calls) {
    for (const CandidateCall& call : calls) store.record(call.subject, call.name, call.path, call.reason, candidateAt(call.at));
}

TEST(UnknownAppCandidateStore, MergesSightingsOfOneCandidate) {
    const struct {
        const char* label;
        std::vector<CandidateCall> calls;
        std::vector<PendingUnknownAppCandidate> expected;
    } cases[] = {
        {"name case and blanks merge; first and latest times kept",
         {{"501", "Game Box", "/Apps/Game", std::nullopt, 10}, {" 501\n", "  game box ", " /Apps/Game ", std::nullopt, 20}},
         {{"501", "game box", "/Apps/Game", candidateAt(10), candidateAt(20), 2, false, std::nullopt}}},
        {"a later call with an earlier time moves last seen back",
         {{"501", "game", "/g", std::nullopt, 50}, {"501", "game", "/g", std::nullopt, 5}},
         {{"501", "game", "/g", candidateAt(50), candidateAt(5), 2, false, std::nullopt}}},
        {"paths differing in case are two candidates",
         {{"501", "game", "/Apps/game", std::nullopt, 1}, {"501", "game", "/apps/game", std::nullopt, 2}},
         {{"501", "game", "/apps/game", candidateAt(2), candidateAt(2), 1, false, std::nullopt},
          {"501", "game", "/Apps/game", candidateAt(1), candidateAt(1), 1, false, std::nullopt}}},
        {"a blank reason is no reason",
         {{"501", "game", "/g", std::string(" \t"), 1}},
         {{"501", "game", "/g", candidateAt(1), candidateAt(1), 1, false, std::nullopt}}},
        {"a reason blocks, is trimmed and kept in its case; later sightings without one keep it",
         {{"501", "game", "/g", std::nullopt, 1},
          {"501", "game", "/g", std::string(" Blocked_Quota_Exhausted "), 2},
          {"501", "game", "/g", std::nullopt, 3},
          {"501", "game", "/g", std::string(""), 4}},
         {{"501", "game", "/g", candidateAt(1), candidateAt(4), 4, true, "Blocked_Quota_Exhausted"}}},
        {"the latest reason replaces an earlier one",
         {{"501", "game", "/g", std::string("blocked_a"), 1}, {"501", "game", "/g", std::string("blocked_b"), 2}},
         {{"501", "game", "/g", candidateAt(1), candidateAt(2), 2, true, "blocked_b"}}},
        {"blank subject, name or path records nothing",
         {{" ", "game", "/g", std::nullopt, 1}, {"501", "\n", "/g", std::nullopt, 1}, {"501", "game", "  ", std::nullopt, 1}},
         {}},
        {"equal times come back by name",
         {{"501", "zeta", "/z", std::nullopt, 7}, {"501", "Alpha", "/a", std::nullopt, 7}, {"501", "mid", "/m", std::nullopt, 9}},
         {{"501", "mid", "/m", candidateAt(9), candidateAt(9), 1, false, std::nullopt},
          {"501", "alpha", "/a", candidateAt(7), candidateAt(7), 1, false, std::nullopt},
          {"501", "zeta", "/z", candidateAt(7), candidateAt(7), 1, false, std::nullopt}}},
    };
    for (const auto& c : cases) {
        UnknownAppCandidateStore store;
        recordAll(store, c.calls);
        EXPECT_EQ(store.pendingForUser("501"), c.expected) << c.label;
    }
}

TEST(UnknownAppCandidateStore, FindsChildrenByTrimmedExactSubject) {
    UnknownAppCandidateStore store;
    recordAll(store, {{"501", "a", "/a", std::nullopt, 1}, {"1000", "b", "/b", std::nullopt, 2},
                      {"Abc", "c", "/c", std::nullopt, 3}});
    EXPECT_EQ(store.pendingForUser(" 501 ").size(), 1u);
    EXPECT_TRUE(store.pendingForUser("0501").empty());
    EXPECT_TRUE(store.pendingForUser("abc").empty());
    EXPECT_EQ(store.subjectsWithPending(), (std::vector<std::string>{"1000", "501", "Abc"}));
}

// Names of the child's candidates after the calls, most recent first.
std::vector<std::string> candidateNames(const UnknownAppCandidateStore& store, const std::string& subject) {
    std::vector<std::string> names;
    for (const auto& candidate : store.pendingForUser(subject)) names.push_back(candidate.appName);
    return names;
}

TEST(UnknownAppCandidateStore, EvictsTheChildsLeastRecentlySeenOnly) {
    const struct {
        const char* label;
        int capacity;
        std::vector<CandidateCall> calls;
        std::vector<std::string> child;
        std::vector<std::string> other;
    } cases[] = {
        {"capacity 0 holds one", 0,
         {{"501", "a", "/a", std::nullopt, 1}, {"501", "b", "/b", std::nullopt, 2}}, {"b"}, {}},
        {"a negative capacity holds one", -5,
         {{"501", "a", "/a", std::nullopt, 1}, {"501", "b", "/b", std::nullopt, 2}}, {"b"}, {}},
        {"the oldest of the child goes, not the other child's older one", 2,
         {{"600", "x", "/x", std::nullopt, 0}, {"600", "y", "/y", std::nullopt, 0},
          {"501", "a", "/a", std::nullopt, 5}, {"501", "b", "/b", std::nullopt, 3}, {"501", "c", "/c", std::nullopt, 9}},
         {"c", "a"}, {"x", "y"}},
        {"the new one goes itself when it is the oldest", 2,
         {{"501", "a", "/a", std::nullopt, 5}, {"501", "b", "/b", std::nullopt, 6}, {"501", "old", "/o", std::nullopt, 1}},
         {"b", "a"}, {}},
        {"a known key never evicts, and its new time counts", 2,
         {{"501", "a", "/a", std::nullopt, 5}, {"501", "b", "/b", std::nullopt, 6}, {"501", "a", "/a", std::nullopt, 8},
          {"501", "c", "/c", std::nullopt, 7}},
         {"a", "c"}, {}},
    };
    for (const auto& c : cases) {
        UnknownAppCandidateStore store(c.capacity);
        recordAll(store, c.calls);
        EXPECT_EQ(candidateNames(store, "501"), c.child) << c.label;
        EXPECT_EQ(candidateNames(store, "600"), c.other) << c.label;
    }
}

}  // namespace
}  // namespace norvale::daemon
