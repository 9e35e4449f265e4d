#include "handoff/handoff_account_load.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>

#include "model/app_model.hpp"
#include "model/parent_handoff_service.hpp"

namespace norvale::app {

void loadHandoffAccountInfo(AppModel& model, QObject* page, std::function<void(HandoffAccountInfo)> done) {
    // Copies, so the worker shares nothing with the model that the UI thread may change meanwhile.
    struct Load {
        std::vector<AccountSnapshot> accounts;
        std::uint32_t uid;
        std::string userName;
        std::uint32_t firstPersonUid;
        std::function<bool(const std::string&)> hasBlankPassword;
        std::function<bool(const std::string&)> hasSecureToken;
        // Made and read on the UI thread only; the worker merely carries it.
        QPointer<QObject> page;
        std::function<void(HandoffAccountInfo)> done;
    };
    auto load = std::make_shared<Load>(Load{.accounts = model.accounts(),
                                            .uid = model.currentUserUID(),
                                            .userName = model.currentUserName(),
                                            .firstPersonUid = model.firstPersonUid(),
                                            .hasBlankPassword = model.system().hasBlankPassword,
                                            .hasSecureToken = model.system().hasSecureToken,
                                            .page = page,
                                            .done = std::move(done)});
    QThreadPool::globalInstance()->start([load]() mutable {
        HandoffAccountInfo info;
        info.eligibleExisting = ParentHandoffService::eligibleExistingAccounts(
            load->accounts, load->uid, load->userName, load->hasBlankPassword, load->firstPersonUid);
        info.needsSecureTokenPassword = load->hasSecureToken && load->hasSecureToken(load->userName);
        // Through the application object, which outlives every page and waits for this pool as it
        // ends; the page itself is looked at on the UI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [load = std::move(load), info = std::move(info)]() mutable {
                if (load->page) load->done(std::move(info));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace norvale::app
