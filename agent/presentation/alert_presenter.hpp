#pragma once
// Delivers an alert: a banner first; the popup when the banner would not be seen; for a lock that
// is due now, a request for the lock overlay instead of a popup. Every delivery is logged as
// "alert_shown".

#include <functional>
#include <memory>

#include "core/em_transaction_log.hpp"
#include "desktop/banner_posting.hpp"
#include "presentation/alert_delivery.hpp"
#include "presentation/alert_popup_presenting.hpp"
#include "presentation/companion_alert.hpp"

namespace norvale::agent {

class AlertPresenter {
public:
    using Done = std::function<void(AlertDelivery)>;

    // Keeps references: the three must outlive the presenter.
    AlertPresenter(BannerPosting& banners, AlertPopupPresenting& popups, EmTransactionLog& log);

    // Main thread. Calls `done` once the delivery is decided (after the banner's post has ended),
    // on the main thread; not at all when the presenter is destroyed first.
    void present(const CompanionAlert& alert, Done done);

private:
    void finish(const CompanionAlert& alert, const BannerOutcome& banner, const Done& done);

    BannerPosting& banners_;
    AlertPopupPresenting& popups_;
    EmTransactionLog& log_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a late banner outcome finds it gone
};

}  // namespace norvale::agent
