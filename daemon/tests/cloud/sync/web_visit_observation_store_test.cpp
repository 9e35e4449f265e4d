#include "cloud/sync/web_visit_observation_store.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using contracts::Timestamp;
using std::chrono::seconds;

Timestamp visitAt(int second) { return Timestamp{} + seconds(1'700'000'000 + second); }

struct VisitCall {
    std::string subject;
    std::string host;
    std::string domain;
    bool blocked;
    int at;
};

void recordVisits(WebVisitObservationStore& store, const std::vector<VisitCall>& calls) {
    for (const VisitCall& call : calls) store.recordVisit(call.subject, call.host, call.domain, call.blocked, visitAt(call.at));
}

TEST(WebVisitObservationStore, MergesVisitsOfOneHost) {
    const struct {
        const char* label;
        std::vector<VisitCall> calls;
        std::vector<PendingWebVisitObservation> expected;
    } cases[] = {
        {"host case and blanks merge; first and latest times kept",
         {{"501", "Video.Example.COM ", "example.com", false, 10}, {"501", "video.example.com", "example.com", false, 20}},
         {{"501", "video.example.com", "example.com", visitAt(10), visitAt(20), 2, false}}},
        {"no domain is the host; a later domain replaces it, lower-cased",
         {{"501", "a.example.org", "", false, 1}, {"501", "a.example.org", " ", false, 2}},
         {{"501", "a.example.org", "a.example.org", visitAt(1), visitAt(2), 2, false}}},
        {"a later domain written with capitals replaces the stored one",
         {{"501", "a.example.org", "", false, 1}, {"501", "a.example.org", "Example.ORG", false, 2}},
         {{"501", "a.example.org", "example.org", visitAt(1), visitAt(2), 2, false}}},
        {"a later call with an earlier time moves last seen back",
         {{"501", "h", "", false, 50}, {"501", "h", "", false, 5}},
         {{"501", "h", "h", visitAt(50), visitAt(5), 2, false}}},
        {"once blocked stays blocked",
         {{"501", "h", "", false, 1}, {"501", "h", "", true, 2}, {"501", "h", "", false, 3}},
         {{"501", "h", "h", visitAt(1), visitAt(3), 3, true}}},
        {"www and a trailing dot stay: three hosts, equal times by host",
         {{"501", "example.com", "", false, 4}, {"501", "www.example.com", "", false, 4}, {"501", "example.com.", "", false, 4}},
         {{"501", "example.com", "example.com", visitAt(4), visitAt(4), 1, false},
          {"501", "example.com.", "example.com.", visitAt(4), visitAt(4), 1, false},
          {"501", "www.example.com", "www.example.com", visitAt(4), visitAt(4), 1, false}}},
        {"blank subject or host records nothing",
         {{"\t", "h", "", false, 1}, {"501", " \n", "d", true, 1}},
         {}},
    };
    for (const auto& c : cases) {
        WebVisitObservationStore store;
        recordVisits(store, c.calls);
        EXPECT_EQ(store.pendingForUser("501"), c.expected) << c.label;
    }
}

// With at most 512 hosts of at most 253 bytes, a child's share is bounded by bytes too.
TEST(WebVisitObservationStore, AHostBeyondWhatDnsAllowsIsNeverKept) {
    WebVisitObservationStore store;
    const std::string longest(WebVisitObservationStore::maxHostBytes, 'h');
    recordVisits(store, {{"501", longest + "x", "", false, 1},
                         {"501", std::string(1 << 20, 'm'), "", false, 2},
                         {"501", longest, std::string(1 << 20, 'd'), false, 3}});
    EXPECT_EQ(store.pendingForUser("501"),
              (std::vector<PendingWebVisitObservation>{{"501", longest, longest, visitAt(3), visitAt(3), 1, false}}))
        << "the oversized domain stands for the host";
}

TEST(WebVisitObservationStore, FindsChildrenByTrimmedExactSubject) {
    WebVisitObservationStore store;
    recordVisits(store, {{"501", "a", "", false, 1}, {"1000", "b", "", false, 2}, {"Abc", "c", "", false, 3}});
    EXPECT_EQ(store.pendingForUser(" 501\n").size(), 1u);
    EXPECT_TRUE(store.pendingForUser("0501").empty());
    EXPECT_TRUE(store.pendingForUser("abc").empty());
    EXPECT_EQ(store.subjectsWithPending(), (std::vector<std::string>{"1000", "501", "Abc"}));
}

std::vector<std::string> visitHosts(const WebVisitObservationStore& store, const std::string& subject) {
    std::vector<std::string> hosts;
    for (const auto& entry : store.pendingForUser(subject)) hosts.push_back(entry.host);
    return hosts;
}

TEST(WebVisitObservationStore, EvictsTheChildsLeastRecentlySeenOnly) {
    const struct {
        const char* label;
        int capacity;
        std::vector<VisitCall> calls;
        std::vector<std::string> child;
        std::vector<std::string> other;
    } cases[] = {
        {"capacity 0 holds one", 0, {{"501", "a", "", false, 1}, {"501", "b", "", false, 2}}, {"b"}, {}},
        {"a negative capacity holds one", -1, {{"501", "a", "", false, 1}, {"501", "b", "", false, 2}}, {"b"}, {}},
        {"the oldest of the child goes, not the other child's older one", 2,
         {{"600", "x", "", false, 0}, {"600", "y", "", false, 0}, {"501", "a", "", false, 5}, {"501", "b", "", false, 3},
          {"501", "c", "", false, 9}},
         {"c", "a"}, {"x", "y"}},
        {"the new one goes itself when it is the oldest", 2,
         {{"501", "a", "", false, 5}, {"501", "b", "", false, 6}, {"501", "old", "", false, 1}}, {"b", "a"}, {}},
        {"a known host never evicts, and its new time counts", 2,
         {{"501", "a", "", false, 5}, {"501", "b", "", false, 6}, {"501", "A", "", false, 8}, {"501", "c", "", false, 7}},
         {"a", "c"}, {}},
    };
    for (const auto& c : cases) {
        WebVisitObservationStore store(c.capacity);
        recordVisits(store, c.calls);
        EXPECT_EQ(visitHosts(store, "501"), c.child) << c.label;
        EXPECT_EQ(visitHosts(store, "600"), c.other) << c.label;
    }
}

}  // namespace
}  // namespace norvale::daemon
