#pragma once
// The parent-account page's look at the machine: which accounts could become the parent account
// (each with whether it has a password yet) and whether the signed-in account holds a secure token.
// Both reads run system tools and may take seconds, so they run on a worker thread; the answer
// comes back on the UI thread, and only while the page that asked still exists.

#include <QObject>

#include <functional>
#include <vector>

#include "norvale/contracts/mac_parent_handoff_logic.hpp"

namespace norvale::app {

class AppModel;

struct HandoffAccountInfo {
    std::vector<contracts::MacExistingAccountCandidate> eligibleExisting;
    // Creating an account then needs the signed-in account's own password.
    bool needsSecureTokenPassword = false;
};

// Takes copies of what it needs of `model` now (on the UI thread), reads on a worker thread of the
// application's pool, and hands the result to `done` on the UI thread, unless `page` is gone by
// then. What the model's two readers use must outlive the read.
void loadHandoffAccountInfo(AppModel& model, QObject* page, std::function<void(HandoffAccountInfo)> done);

}  // namespace norvale::app
