#include "core/exchange_thread_pool.hpp"

namespace norvale::agent {

QThreadPool& exchangeThreadPool() {
    // Deliberately never deleted: QThreadPool's destructor waits for every running exchange.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("companion-exchanges"));
        made->setMaxThreadCount(exchangeThreadCount);
        return made;
    }();
    return *pool;
}

}  // namespace norvale::agent
