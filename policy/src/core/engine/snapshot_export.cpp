// Writing the engine's runtime state out as one "core_snapshot". Every list is sorted on its own
// keys, compared byte by byte, so that an unchanged state always exports the same bytes (but for
// the export's time stamp) whatever the order of the engine's hash maps.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "util/keys.hpp"

namespace norvale::policy {
namespace {

std::optional<std::string> utc_text(const std::optional<Instant>& instant) {
    if (!instant) return std::nullopt;
    return format_utc(*instant);
}

// A state key split into its subject, tracking key and usage date, viewing the key's bytes. Every
// key is built by build_state_key and so holds two "|"; one that did not would come out whole as
// the subject.
StateKeyView split_state_key(const std::string& key) {
    return view_state_key(key).value_or(StateKeyView{key, {}, {}});
}

// The distinct texts of one part of many state keys, each numbered by its place in byte order.
// Keys share few distinct dates, subjects and tracking keys, so numbering each text once and sorting
// the keys by numbers is much cheaper than comparing texts over and over.
class PartRanks {
public:
    // A distinct text (the first of its kind given) and, once ranked, its number.
    using Part = std::pair<const std::string_view, std::uint32_t>;

    // The entry of `part`, valid until this is destroyed.
    const Part* slot(std::string_view part) { return &*ranks_.try_emplace(part, 0).first; }
    // How many different texts were given.
    std::size_t size() const { return ranks_.size(); }
    // Numbers every text given so far.
    void rank() {
        std::vector<Part*> texts;
        texts.reserve(ranks_.size());
        for (auto& entry : ranks_) texts.push_back(&entry);
        std::sort(texts.begin(), texts.end(), [](const Part* a, const Part* b) { return a->first < b->first; });
        for (std::uint32_t i = 0; i < texts.size(); ++i) texts[i]->second = i;
    }

private:
    std::unordered_map<std::string_view, std::uint32_t> ranks_;
};

// Puts state keys in day order: usage date, then subject, then tracking key, each compared byte by
// byte. No two keys split into the same parts, so the order is total. Each key's bytes are read
// once, as it is added: a year of keys is far larger than the cache.
class DayOrder {
public:
    explicit DayOrder(std::size_t keys) { slots_.reserve(keys); }

    void add(const StateKeyView& parts) {
        slots_.push_back(Slots{dates_.slot(parts.usage_date), subjects_.slot(parts.subject),
                               tracking_keys_.slot(parts.tracking_key)});
    }

    // The places of the keys added, in day order.
    std::vector<std::size_t> sorted() {
        dates_.rank();
        subjects_.rank();
        tracking_keys_.rank();
        // The ranks are small dense numbers: three stable counting sorts, the least significant part
        // first, put the keys in order without comparing them.
        std::vector<std::size_t> order(slots_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::vector<std::size_t> sorted_order(slots_.size());
        const auto sort_by = [&](std::size_t distinct, auto rank_of) {
            std::vector<std::size_t> starts(distinct + 1, 0);
            for (const std::size_t i : order) ++starts[rank_of(i) + 1];
            for (std::size_t r = 1; r <= distinct; ++r) starts[r] += starts[r - 1];
            for (const std::size_t i : order) sorted_order[starts[rank_of(i)]++] = i;
            order.swap(sorted_order);
        };
        sort_by(tracking_keys_.size(), [&](std::size_t i) { return slots_[i].tracking_key->second; });
        sort_by(subjects_.size(), [&](std::size_t i) { return slots_[i].subject->second; });
        sort_by(dates_.size(), [&](std::size_t i) { return slots_[i].date->second; });
        return order;
    }

    // The parts of the key added `i`th, each viewing the one text kept for all equal parts, which
    // stays in the cache.
    StateKeyView parts(std::size_t i) const {
        return StateKeyView{slots_[i].subject->first, slots_[i].tracking_key->first, slots_[i].date->first};
    }

private:
    struct Slots {
        const PartRanks::Part* date;
        const PartRanks::Part* subject;
        const PartRanks::Part* tracking_key;
    };
    PartRanks dates_;
    PartRanks subjects_;
    PartRanks tracking_keys_;
    std::vector<Slots> slots_;
};

const std::string& key_of(const std::string& key) { return key; }
template <class Value>
const std::string& key_of(const std::pair<const std::string, Value>& entry) {
    return entry.first;
}

// Calls `visit(parts, element)` for each element of a state-keyed table (a map or a set), in day
// order, with the key split but not copied.
template <class Table, class Visit>
void for_each_in_day_order(const Table& table, Visit visit) {
    DayOrder order(table.size());
    std::vector<const typename Table::value_type*> elements;
    elements.reserve(table.size());
    for (const auto& element : table) {
        order.add(split_state_key(key_of(element)));
        elements.push_back(&element);
    }
    for (const std::size_t i : order.sorted()) visit(order.parts(i), *elements[i]);
}

template <class Entry>
bool by_subject(const Entry& a, const Entry& b) {
    return a.subject_platform_id < b.subject_platform_id;
}

SnapshotActiveProcess process_entry(const ActiveProcess& p) {
    return SnapshotActiveProcess{p.subject_id,    p.subject_platform_id, p.session_id,     p.app_tracking_key,
                                 p.group_tracking_key, p.app_key,        p.display_name,   p.group_display_name,
                                 p.platform,      p.device_id,           p.process_id,     p.raw_process_name,
                                 p.bin_path,      format_utc(p.process_started_at)};
}

// The app or group sessions that are open (a session whose lease ran out has no `active_since`),
// each under its own subject and tracking key.
template <class Entry>
std::vector<Entry> session_entries(const TextMap<UsageSession>& sessions) {
    std::vector<Entry> out;
    out.reserve(sessions.size());
    for (const auto& [key, s] : sessions) {
        if (!s.active_since) continue;
        out.push_back(Entry{s.subject_platform_id, s.tracking_key, s.display_name, format_utc(*s.active_since),
                            utc_text(s.last_known_active), utc_text(s.last_accounted)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.subject_platform_id, a.tracking_key) < std::tie(b.subject_platform_id, b.tracking_key);
    });
    return out;
}

void add_processes(const RuntimeState& runtime, CoreSnapshot& out) {
    std::vector<const ActiveProcess*> processes;
    processes.reserve(runtime.active_processes.size());
    for (const auto& [pid, process] : runtime.active_processes) processes.push_back(&process);
    std::sort(processes.begin(), processes.end(),
              [](const ActiveProcess* a, const ActiveProcess* b) { return a->process_id < b->process_id; });
    out.active_processes.reserve(processes.size());
    for (const ActiveProcess* process : processes) out.active_processes.push_back(process_entry(*process));
}

void add_sessions_and_activity(const RuntimeState& runtime, CoreSnapshot& out) {
    for (const auto& [subject, s] : runtime.active_screen_sessions) {
        if (!s.active_since) continue;
        out.active_screen_sessions.push_back(SnapshotScreenSession{
            subject, format_utc(*s.active_since), utc_text(s.last_known_active), utc_text(s.last_accounted)});
    }
    std::stable_sort(out.active_screen_sessions.begin(), out.active_screen_sessions.end(),
                     by_subject<SnapshotScreenSession>);

    out.active_app_sessions = session_entries<SnapshotAppSession>(runtime.active_app_sessions);
    out.active_group_sessions = session_entries<SnapshotGroupSession>(runtime.active_group_sessions);

    for (const auto& [subject, activity] : runtime.user_activity) {
        out.user_activity.push_back(
            SnapshotUserActivity{subject, activity.foreground_process_id, utc_text(activity.idle_started_at)});
    }
    std::stable_sort(out.user_activity.begin(), out.user_activity.end(), by_subject<SnapshotUserActivity>);

    for (const auto& [subject, at] : runtime.locked_subjects) {
        out.locked_subjects.push_back(SnapshotLockedSubject{subject, format_utc(at)});
    }
    std::stable_sort(out.locked_subjects.begin(), out.locked_subjects.end(), by_subject<SnapshotLockedSubject>);
}

void add_usage_tables(const RuntimeState& runtime, CoreSnapshot& out) {
    const auto text = [](std::string_view view) { return std::string(view); };
    out.usage_buckets.reserve(runtime.usage_buckets.size());
    for_each_in_day_order(runtime.usage_buckets, [&](const StateKeyView& parts, const auto& entry) {
        out.usage_buckets.push_back(
            SnapshotUsageBucket{text(parts.subject), text(parts.tracking_key), text(parts.usage_date), entry.second});
    });
    // One entry per announced threshold, ascending within a bucket. The buckets are put in the same
    // order as the usage buckets, so that the export does not depend on the hash map's order.
    for_each_in_day_order(runtime.warning_state, [&](const StateKeyView& parts, const auto& entry) {
        for (const std::int32_t threshold : entry.second) {
            out.warning_state.push_back(SnapshotWarningState{text(parts.subject), text(parts.tracking_key),
                                                             text(parts.usage_date), threshold});
        }
    });
    out.blocked_state.reserve(runtime.blocked_state.size());
    for_each_in_day_order(runtime.blocked_state, [&](const StateKeyView& parts, const std::string&) {
        out.blocked_state.push_back(
            SnapshotBlockedState{text(parts.subject), text(parts.tracking_key), text(parts.usage_date)});
    });
}

void add_requests_and_notifications(const RuntimeState& runtime, CoreSnapshot& out) {
    out.time_extension_requests.reserve(runtime.time_extension_requests.size());
    for (const auto& [key, request] : runtime.time_extension_requests) {
        out.time_extension_requests.push_back(to_snapshot_request(request));
    }
    std::stable_sort(out.time_extension_requests.begin(), out.time_extension_requests.end(),
                     [](const SnapshotTimeExtensionRequest& a, const SnapshotTimeExtensionRequest& b) {
                         return std::tie(a.subject_platform_id, a.requested_at_utc, a.request_id) <
                                std::tie(b.subject_platform_id, b.requested_at_utc, b.request_id);
                     });
    out.pending_child_notifications = runtime.pending_child_notifications;
}

}  // namespace

CoreSnapshot PolicyCore::export_snapshot() const {
    CoreSnapshot out;
    out.schema_version = 1;
    out.type = "core_snapshot";
    out.exported_at_utc = format_utc(now());
    out.policy_revision = policy_.policy_revision;
    out.policy_hash = policy_.policy_hash;
    add_processes(runtime_, out);
    add_sessions_and_activity(runtime_, out);
    add_usage_tables(runtime_, out);
    add_requests_and_notifications(runtime_, out);
    return out;
}

}  // namespace norvale::policy
