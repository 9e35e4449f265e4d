#include "cloud/events/remote_command_applicator.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "cloud/connection/loose_json_reading.hpp"
#include "cloud/connection/usage_date.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon {
namespace {

using Json = contracts::coding::Json;
using Kind = RemoteCommandApplicator::Kind;
using Outcome = RemoteCommandApplicator::Outcome;
using Result = RemoteCommandApplicator::Result;

constexpr std::string_view screenDeviceKey = "screen:device";
constexpr std::string_view screenGlobalKey = "screen:global";


std::string_view trimmedText(std::string_view text) {
    while (!text.empty() && contracts::ascii::isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && contracts::ascii::isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lowerAscii(a) == lowerAscii(b); }

// Trimmed, "-" to "_", lower-cased: how command types and target kinds compare.
std::string normalizedWord(std::string_view text) {
    std::string word = lowerAscii(trimmedText(text));
    std::ranges::replace(word, '-', '_');
    return word;
}

// Tries the keys in order, each matched without regard to case, and gives the first trimmed,
// non-empty value that `read` accepts.
template <class T>
std::optional<T> firstUsable(const RemoteCommandPayload& payload, std::initializer_list<std::string_view> keys,
                             const std::function<std::optional<T>(std::string_view)>& read) {
    for (const std::string_view key : keys) {
        for (const auto& [name, value] : payload) {
            if (!equalsIgnoringCase(name, key)) continue;
            const std::string_view trimmed = trimmedText(value);
            if (trimmed.empty()) continue;
            if (auto usable = read(trimmed)) return usable;
        }
    }
    return std::nullopt;
}

std::optional<std::string> readString(const RemoteCommandPayload& payload, std::initializer_list<std::string_view> keys) {
    return firstUsable<std::string>(payload, keys, [](std::string_view text) { return std::optional(std::string(text)); });
}

// A whole decimal number with an optional sign and nothing else.
std::optional<std::int64_t> wholeDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return number;
}

std::optional<std::int64_t> readInt(const RemoteCommandPayload& payload, std::initializer_list<std::string_view> keys) {
    return firstUsable<std::int64_t>(payload, keys, wholeDecimal);
}

std::optional<bool> readBool(const RemoteCommandPayload& payload, std::initializer_list<std::string_view> keys) {
    return firstUsable<bool>(payload, keys, [](std::string_view text) -> std::optional<bool> {
        const std::string word = lowerAscii(text);
        if (word == "true" || word == "1" || word == "yes") return true;
        if (word == "false" || word == "0" || word == "no") return false;
        return std::nullopt;
    });
}

std::optional<contracts::Timestamp> readDate(const RemoteCommandPayload& payload,
                                             std::initializer_list<std::string_view> keys) {
    return firstUsable<contracts::Timestamp>(payload, keys, contracts::parseInternetDateTime);
}

// "yyyy-MM-dd" naming a real calendar day.
bool isValidUsageDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[at] < '0' || text[at] > '9') return false;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    const std::chrono::year_month_day day{std::chrono::year{number(0, 4)},
                                          std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                          std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    return day.ok();
}

std::optional<std::string> resolveTrackingKey(const RemoteCommandPayload& payload) {
    const auto targetKind = readString(payload, {"target_kind", "kind"});
    if (const auto key = readString(payload, {"tracking_key", "target_key"})) {
        const bool isGroup = targetKind && normalizedWord(*targetKind) == "group";
        if (isGroup && !lowerAscii(*key).starts_with("group:")) return "group:" + lowerAscii(*key);
        return lowerAscii(*key);
    }
    if (const auto group = readString(payload, {"group_id"})) return "group:" + lowerAscii(*group);
    if (const auto appKey = readString(payload, {"app_key"})) return lowerAscii(*appKey);
    if (const auto app = readString(payload, {"app", "app_name"})) return lowerAscii(*app);
    return std::nullopt;
}

// A member that is an array with at least one element, all objects.
bool hasNonEmptyObjectList(const Json& object, std::string_view key) {
    const Json* list = LooseJson::arrayOfObjects(object, key);
    return list != nullptr && !list->empty();
}

// Some element of `list` has a text member among `names` equal to `wanted`, case aside.
bool someElementNames(const Json* list, std::initializer_list<std::string_view> names, std::string_view wanted) {
    if (list == nullptr) return false;
    return std::ranges::any_of(*list, [&](const Json& element) {
        return std::ranges::any_of(names, [&](std::string_view name) {
            const std::string* value = LooseJson::text(element, name);
            return value != nullptr && equalsIgnoringCase(*value, wanted);
        });
    });
}

bool compiledTimeLimitHasTarget(const Json& child, std::string_view trackingKey, std::optional<std::string_view> kindMatch) {
    const Json* limits = LooseJson::array(child, "compiled_time_limit_policies");
    if (limits == nullptr) return false;
    return std::ranges::any_of(*limits, [&](const Json& limit) {
        const Json* target = LooseJson::member(limit, "target");
        if (target == nullptr || !target->is_object()) return false;
        const std::string* key = LooseJson::text(*target, "tracking_key");
        if (key != nullptr && equalsIgnoringCase(*key, trackingKey)) return true;
        const std::string* kind = LooseJson::text(*target, "kind");
        return kindMatch && kind != nullptr && equalsIgnoringCase(*kind, *kindMatch);
    });
}

// The screen limits of a child section: "screen:device" needs a device limit or a device list,
// "screen:global" a global limit; both only for extra time.
std::optional<bool> screenSectionHasTarget(const Json* section, std::string_view trackingKey, Kind kind) {
    if (trackingKey == screenDeviceKey) {
        if (kind != Kind::extraTime) return false;
        return section != nullptr && (LooseJson::member(*section, "device_daily_limit_minutes") != nullptr ||
                                      hasNonEmptyObjectList(*section, "devices"));
    }
    if (trackingKey == screenGlobalKey) {
        if (kind != Kind::extraTime) return false;
        return section != nullptr && LooseJson::member(*section, "global_daily_limit_minutes") != nullptr;
    }
    return std::nullopt;  // not a screen key
}

bool childSetHasTarget(const Json& child, std::string_view trackingKey, Kind kind) {
    const Json* section = LooseJson::member(child, "screen_time_policy");
    if (const auto screen = screenSectionHasTarget(section, trackingKey, kind)) return *screen;
    return someElementNames(LooseJson::array(child, "compiled_app_rules"), {"tracking_key", "group_tracking_key"},
                            trackingKey);
}

bool childPolicyHasTargetServer(const Json& child, std::string_view trackingKey, Kind kind) {
    const Json* section = LooseJson::member(child, "screen_time");
    if (trackingKey == screenDeviceKey || trackingKey == screenGlobalKey) {
        if (kind != Kind::extraTime) return false;
        if (screenSectionHasTarget(section, trackingKey, kind).value_or(false)) return true;
        return compiledTimeLimitHasTarget(child, trackingKey, trackingKey == screenDeviceKey ? "device" : "global");
    }
    if (someElementNames(LooseJson::array(child, "policies"), {"app_key", "app"}, trackingKey)) return true;
    return compiledTimeLimitHasTarget(child, trackingKey, std::nullopt);
}

using TargetTest = bool (*)(const Json&, std::string_view, Kind);

Result refused(std::string message) { return Result{.outcome = Outcome::rejected, .message = std::move(message)}; }

Result store(Json& bundle, std::string_view containerKey, std::string_view subjectField, std::string_view subject,
             std::string_view trackingKey, Kind kind, Json entry, std::string_view transactionId, TargetTest hasTarget) {
    Json* container = bundle.is_object() && bundle.contains(containerKey) ? &bundle[std::string(containerKey)] : nullptr;
    if (container == nullptr || LooseJson::arrayOfObjects(bundle, containerKey) == nullptr) {
        return refused("Cached policy bundle has no " + std::string(containerKey) + ".");
    }
    const auto child = std::ranges::find_if(*container, [&](const Json& candidate) {
        const std::string* name = LooseJson::text(candidate, subjectField);
        return name != nullptr && equalsIgnoringCase(*name, subject);
    });
    if (child == container->end()) return refused("Remote command target child is not present in the cached policy bundle.");
    if (!hasTarget(*child, trackingKey, kind)) return refused("Remote command target is not present in the cached child policy.");

    Json overrides = Json::array();
    if (const Json* existing = LooseJson::arrayOfObjects(*child, "daily_overrides")) overrides = *existing;
    Json kept = Json::array();
    for (Json& previous : overrides) {
        const std::string* id = LooseJson::text(previous, "transaction_id");
        if (id != nullptr && equalsIgnoringCase(*id, transactionId)) continue;
        kept.push_back(std::move(previous));
    }
    kept.push_back(std::move(entry));
    (*child)["daily_overrides"] = std::move(kept);

    try {
        // A plain json keeps its members in key order, so the dump is sorted; invalid UTF-8 throws.
        std::string bytes = bundle.dump(-1, ' ', false, Json::error_handler_t::strict);
        return Result{.outcome = Outcome::applied,
                      .message = std::string(RemoteCommandApplicator::appliedMessage),
                      .mutatedBundle = std::move(bytes)};
    } catch (const Json::exception&) {
        return Result{.outcome = Outcome::failed, .message = "Failed to serialize mutated policy bundle."};
    }
}

std::string_view overrideTypeOf(Kind kind, std::optional<bool> blocked) {
    switch (kind) {
        case Kind::block: return blocked == false ? "unblock" : "block";
        case Kind::unblock: return "unblock";
        case Kind::temporaryUnlock: return "temporary_unlock";
        case Kind::extraTime: return "add_minutes";
    }
    return "block";
}

}  // namespace

std::string_view RemoteCommandApplicator::text(Outcome outcome) {
    switch (outcome) {
        case Outcome::applied: return "applied";
        case Outcome::ignored: return "ignored";
        case Outcome::rejected: return "rejected";
        case Outcome::failed: return "failed";
    }
    return "failed";
}

std::optional<RemoteCommandApplicator::Kind> RemoteCommandApplicator::kind(std::string_view commandType) const {
    static constexpr std::pair<std::string_view, Kind> types[] = {
        {"block", Kind::block},
        {"block_now", Kind::block},
        {"unblock", Kind::unblock},
        {"clear_block", Kind::unblock},
        {"clear_block_now", Kind::unblock},
        {"temporary_unlock", Kind::temporaryUnlock},
        {"temporary_unlock_until", Kind::temporaryUnlock},
        {"unlock", Kind::temporaryUnlock},
        {"grant_extra_minutes", Kind::extraTime},
        {"grant_extra_time", Kind::extraTime},
        {"extra_time", Kind::extraTime},
        {"add_minutes", Kind::extraTime},
    };
    const std::string normalized = normalizedWord(commandType);
    for (const auto& [type, kind] : types) {
        if (type == normalized) return kind;
    }
    return std::nullopt;
}

std::string RemoteCommandApplicator::usageDate(contracts::Timestamp instant, std::string_view dayResetTimeLocal) {
    return daemon::usageDate(instant, dayResetTimeLocal);
}

RemoteCommandApplicator::Result RemoteCommandApplicator::apply(std::string_view bundle, std::string_view commandType,
                                                               std::string_view commandId,
                                                               const RemoteCommandPayload& payload,
                                                               contracts::Timestamp appliedAtUtc,
                                                               std::string_view dayResetTimeLocal) const {
    const auto commandKind = kind(commandType);
    if (!commandKind) return Result{.outcome = Outcome::ignored, .message = "Unsupported remote command type."};

    Json document = Json::parse(bundle, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return Result{.outcome = Outcome::failed, .message = "Cached policy bundle is not valid JSON."};
    }

    const auto subject = readString(payload, {"subject_platform_id", "child_platform_id", "user_sid"});
    if (!subject) return refused("Remote command payload must include subject_platform_id, child_platform_id, or user_sid.");

    const auto trackingKey = resolveTrackingKey(payload);
    if (!trackingKey) return refused("Remote command payload must identify a target tracking key, app key, group, or app.");

    std::string appliesToDate;
    if (const auto given = readString(payload, {"applies_to_date", "usage_date"})) {
        if (!isValidUsageDate(*given)) return refused("Remote command payload includes an invalid applies_to_date.");
        appliesToDate = *given;
    } else {
        appliesToDate = usageDate(appliedAtUtc, dayResetTimeLocal);
    }

    const std::optional<bool> blocked =
        *commandKind == Kind::block ? readBool(payload, {"blocked_now", "blocked"}) : std::nullopt;
    Json entry = Json::object();
    entry["tracking_key"] = *trackingKey;
    entry["override_type"] = std::string(overrideTypeOf(*commandKind, blocked));
    entry["applies_to_date"] = appliesToDate;

    const auto wholeSeconds = [](contracts::Timestamp instant) {
        return contracts::formatInternetDateTime(instant, 0);
    };
    switch (*commandKind) {
        case Kind::extraTime: {
            const auto minutes = readInt(payload, {"value_minutes", "minutes", "extra_minutes", "granted_minutes"});
            if (!minutes || *minutes < 1) return refused("Extra-time commands must include a positive minute value.");
            entry["value_minutes"] = *minutes;
            break;
        }
        case Kind::temporaryUnlock: {
            auto until = readDate(payload, {"value_timestamp", "temporary_unlock_until", "unlock_until", "until",
                                            "expires_at"});
            if (!until) {
                const auto minutes = readInt(payload, {"value_minutes", "minutes", "duration_minutes", "unlock_minutes"});
                // The bound keeps the sum inside the instant's range; the text clamps to year 9999.
                if (minutes && *minutes >= 1 && *minutes <= 1'000'000'000) {
                    until = appliedAtUtc + std::chrono::minutes(*minutes);
                }
            }
            if (!until) return refused("Temporary unlock commands must include an unlock timestamp or positive duration.");
            if (*until <= appliedAtUtc) return refused("Temporary unlock commands must expire in the future.");
            entry["value_timestamp"] = wholeSeconds(*until);
            break;
        }
        case Kind::block: entry["value_timestamp"] = wholeSeconds(appliedAtUtc); break;
        case Kind::unblock: break;
    }

    const std::string transactionId =
        readString(payload, {"transaction_id", "source_id", "request_id"}).value_or(std::string(commandId));
    entry["transaction_id"] = transactionId;

    if (LooseJson::arrayOfObjects(document, "child_policy_sets") != nullptr) {
        return store(document, "child_policy_sets", "subject_platform_id", *subject, *trackingKey, *commandKind,
                     std::move(entry), transactionId, childSetHasTarget);
    }
    if (LooseJson::arrayOfObjects(document, "child_policies") != nullptr) {
        return store(document, "child_policies", "user_sid", *subject, *trackingKey, *commandKind, std::move(entry),
                     transactionId, childPolicyHasTargetServer);
    }
    return refused("Cached policy bundle has neither child_policy_sets nor child_policies.");
}

}  // namespace norvale::daemon
