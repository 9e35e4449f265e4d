#include "monitoring/watched_policy_index.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/whole_file.hpp"
#include "state/state_file.hpp"

namespace norvale::daemon {

namespace {

using Json = nlohmann::json;
using contracts::UnicodeText::lowercased;

// The text at `key` of `object`; none when missing or not text.
const std::string* textAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The objects of the array at `key`; nothing when it is missing or not an array.
std::vector<const Json*> objectsAt(const Json& object, const char* key) {
    std::vector<const Json*> out;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return out;
    for (const Json& item : *found) {
        if (item.is_object()) out.push_back(&item);
    }
    return out;
}

// The bundle identifier matchers of one rule; in the older layout process names count as keys too.
void addMatchers(const Json& rule, bool processNamesAreKeys, WatchedPolicyIndex& index) {
    for (const Json* matcher : objectsAt(rule, "matchers")) {
        const std::string* type = textAt(*matcher, "type");
        const std::string* value = textAt(*matcher, "value");
        if (type == nullptr || value == nullptr || value->empty()) continue;
        const std::string kind = lowercased(*type);
        std::string folded = lowercased(*value);
        if (kind == "bundle_id_equals" || (processNamesAreKeys && kind == "process_name_equals")) {
            index.watchedKeys.insert(std::move(folded));
        } else if (kind == "bundle_id_prefix") {
            index.watchedPrefixes.insert(std::move(folded));
        }
    }
}

void addText(std::set<std::string>& into, const std::string* text, bool lowerCase) {
    if (text == nullptr) return;
    into.insert(lowerCase ? lowercased(*text) : *text);
}

// Size and modification time, the same text for every file that cannot be looked at.
std::string fingerprintOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return "-1:-1.0";
    return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

bool WatchedPolicyIndex::isWatched(const std::optional<std::string>& bundleId) const {
    if (!bundleId) return false;
    const std::string folded = lowercased(*bundleId);
    if (folded.empty()) return false;
    if (watchedKeys.contains(folded)) return true;
    for (const auto& prefix : watchedPrefixes) {
        if (folded.starts_with(prefix)) return true;
    }
    return false;
}

WatchedPolicyIndexCache::WatchedPolicyIndexCache(std::filesystem::path policyFile)
    : policyFile_(std::move(policyFile)) {}

const WatchedPolicyIndex& WatchedPolicyIndexCache::load() {
    std::string fingerprint = fingerprintOf(policyFile_);
    if (fingerprint_ == fingerprint) return index_;
    // A file that cannot be read (gone, a link, too large) gives the empty index, kept until the
    // file changes.
    const auto text = platform::readWholeFile(policyFile_, maxStateFileBytes);
    index_ = text ? parse(*text) : WatchedPolicyIndex{};
    fingerprint_ = std::move(fingerprint);
    return index_;
}

WatchedPolicyIndex WatchedPolicyIndexCache::parse(const std::string& document) {
    WatchedPolicyIndex index;
    const Json root = Json::parse(document, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return index;

    const auto sets = root.find("child_policy_sets");
    if (sets != root.end() && sets->is_array()) {
        for (const Json* set : objectsAt(root, "child_policy_sets")) {
            if (const std::string* subject = textAt(*set, "subject_platform_id"); subject && !subject->empty()) {
                index.guardedUids.insert(*subject);
            }
            for (const Json* rule : objectsAt(*set, "compiled_app_rules")) {
                addText(index.watchedKeys, textAt(*rule, "tracking_key"), true);
                addMatchers(*rule, false, index);
            }
        }
        return index;
    }
    for (const Json* policy : objectsAt(root, "child_policies")) {
        const std::string* subject = textAt(*policy, "user_sid");
        if (subject == nullptr) subject = textAt(*policy, "subject_platform_id");
        if (subject != nullptr && !subject->empty()) index.guardedUids.insert(*subject);
        for (const Json* rule : objectsAt(*policy, "policies")) {
            addText(index.watchedKeys, textAt(*rule, "app_key"), true);
            addMatchers(*rule, true, index);
        }
    }
    return index;
}

}  // namespace norvale::daemon
