#include "cloud/sync/watched_account_reconciler.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "cloud/connection/identity_text.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

std::set<std::string> minus(const std::set<std::string>& from, const std::set<std::string>& taken) {
    std::set<std::string> out;
    std::ranges::set_difference(from, taken, std::inserter(out, out.end()));
    return out;
}

}  // namespace

WatchedAccountReconciler::WatchedAccountReconciler(const WatchedAccountStore& store, WatchedAccountSet& liveSet,
                                                   RemoteSyncDiagnosticsSink* diagnostics)
    : store_(store), liveSet_(liveSet), diagnostics_(diagnostics) {}

void WatchedAccountReconciler::reconcile(const WatchedAccountReconcileRequest& request) {
    (void)reconcile(WatchedAccountBindings::parse(request.childBindings), request.bundleDeviceId,
                    request.expectedDeviceId, request.policyRevision, request.policyHash, request.trigger);
}

WatchedAccountsReconciledRecord WatchedAccountReconciler::reconcile(const WatchedAccountBindings& bindings,
                                                                    const std::optional<std::string>& bundleDeviceId,
                                                                    const std::string& expectedDeviceId,
                                                                    std::optional<std::int64_t> policyRevision,
                                                                    const std::optional<std::string>& policyHash,
                                                                    const std::string& trigger) {
    auto record = decide(bindings, bundleDeviceId, expectedDeviceId, policyRevision, policyHash, trigger);
    if (diagnostics_ != nullptr) diagnostics_->writeWatchedAccountsReconciled(record);
    return record;
}

WatchedAccountsReconciledRecord WatchedAccountReconciler::decide(const WatchedAccountBindings& bindings,
                                                                 const std::optional<std::string>& bundleDeviceId,
                                                                 const std::string& expectedDeviceId,
                                                                 std::optional<std::int64_t> policyRevision,
                                                                 const std::optional<std::string>& policyHash,
                                                                 const std::string& trigger) {
    WatchedAccountsReconciledRecord record{.trigger = trigger, .policyRevision = policyRevision,
                                           .policyHash = policyHash, .status = "no_change",
                                           .skippedInvalidSids = bindings.invalidCount};

    // A policy meant for another device says nothing about this one's children.
    const std::string_view bundleId = identity_text::trimmed(bundleDeviceId.value_or(""));
    const std::string_view expectedId = identity_text::trimmed(expectedDeviceId);
    if (!bundleId.empty() && !expectedId.empty() && !contracts::UnicodeText::equalsIgnoringCase(bundleId, expectedId)) {
        record.status = "rejected";
        record.reason = "device_mismatch";
        return record;
    }
    if (!bindings.isPresent) {
        record.status = "rejected";
        record.reason = "child_bindings_missing";
        return record;
    }

    const auto stored = store_.loadUids();
    if (!stored) {
        record.status = "error";
        record.error = stored.error().message;
        return record;
    }
    std::set<std::string> current;
    for (auto& uid : WatchedAccountSet::normalize(*stored)) current.insert(std::move(uid));
    const std::set<std::string> incoming(bindings.validUids.begin(), bindings.validUids.end());
    const std::set<std::string> added = minus(incoming, current);
    const std::set<std::string> dropped = minus(current, incoming);
    const bool holdBackRemovals = bindings.invalidCount > 0;
    const std::set<std::string> removals = holdBackRemovals ? std::set<std::string>{} : dropped;
    const std::set<std::string> withheld = holdBackRemovals ? dropped : std::set<std::string>{};

    std::set<std::string> result = current;
    result.insert(added.begin(), added.end());
    result = minus(result, removals);

    record.addedSids = WatchedAccountSet::sorted(added);
    record.removedSids = WatchedAccountSet::sorted(removals);
    record.withheldRemovedSids = WatchedAccountSet::sorted(withheld);

    if (!added.empty() || !removals.empty()) {
        if (auto saved = store_.saveUids(WatchedAccountSet::sorted(result)); !saved) {
            record.status = "error";
            record.error = saved.error().message;
            return record;
        }
        record.status = "applied";
    }
    record.watchedCount = static_cast<std::int64_t>(result.size());
    liveSet_.replace(std::move(result));
    return record;
}

}  // namespace norvale::daemon
