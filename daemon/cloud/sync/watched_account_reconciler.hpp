#pragma once
// Brings the watched accounts in line with the child bindings of a changed policy bundle: the
// durable list in the safeguards file and the live set the orchestrator reads. Accounts the
// service newly binds are added, accounts it no longer binds are removed, except while some
// binding could not be read: an unreadable binding never ends a child's watching. One
// "watched_accounts_reconciled" record tells what happened.
//
// Threads: built once by the daemon host and run from the cloud client's operations; the live set
// is replaced only under its own lock.

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/sync/policy_refresh_followers.hpp"
#include "cloud/sync/watched_account_set.hpp"
#include "cloud/sync/watched_account_store.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "diagnostics/remote_sync_passed_records.hpp"

namespace norvale::daemon {

class WatchedAccountReconciler final : public WatchedAccountReconciling {
public:
    // Why the policy refresh reconciles.
    static constexpr std::string_view remotePolicyRefresh = "remote_policy_refresh";

    // `store` and `liveSet` must outlive the reconciler; `diagnostics` may be null.
    WatchedAccountReconciler(const WatchedAccountStore& store, WatchedAccountSet& liveSet,
                             RemoteSyncDiagnosticsSink* diagnostics);

    // Decides and applies (see decide), writes the record to the diagnostics when there are any,
    // and returns it. Never fails: a failure is a record with status "error".
    WatchedAccountsReconciledRecord reconcile(const WatchedAccountBindings& bindings,
                                              const std::optional<std::string>& bundleDeviceId,
                                              const std::string& expectedDeviceId,
                                              std::optional<std::int64_t> policyRevision,
                                              const std::optional<std::string>& policyHash,
                                              const std::string& trigger);

    // In this order: "rejected"/"device_mismatch" when both device ids, trimmed, are non-empty and
    // differ ignoring letter case; "rejected"/"child_bindings_missing" without a bindings list;
    // "error" when the stored list cannot be read; then the stored list (normalised) gains the
    // newly bound uids and loses the unbound ones (withheld instead while any binding was
    // unreadable), the file is rewritten only when something was added or removed ("applied"; a
    // failed write is an "error" that leaves the live set alone) and the live set becomes the result
    // ("applied" or "no_change").
    WatchedAccountsReconciledRecord decide(const WatchedAccountBindings& bindings,
                                           const std::optional<std::string>& bundleDeviceId,
                                           const std::string& expectedDeviceId,
                                           std::optional<std::int64_t> policyRevision,
                                           const std::optional<std::string>& policyHash, const std::string& trigger);

    // The policy refresh's call: the bundle's "child_bindings" read with the machine's first person uid.
    void reconcile(const WatchedAccountReconcileRequest& request) override;

    // The live set; the enrollment reads its members.
    const WatchedAccountSet& watchedAccounts() const { return liveSet_; }

private:
    const WatchedAccountStore& store_;
    WatchedAccountSet& liveSet_;
    RemoteSyncDiagnosticsSink* diagnostics_;
};

}  // namespace norvale::daemon
