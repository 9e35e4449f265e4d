#include "monitoring/process_endings.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace norvale::daemon {

std::vector<bool> ProcessEndings::endAndWait(std::vector<Request> requests) {
    struct Together {
        std::mutex mutex;
        std::condition_variable allOver;
        std::vector<char> results;  // one slot each (std::vector<bool> packs them into shared words)
        std::size_t left = 0;
    };
    const auto together = std::make_shared<Together>();
    together->results.assign(requests.size(), 0);
    together->left = requests.size();
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const Done done = [together, index](bool terminated) {
            {
                std::lock_guard lock(together->mutex);
                together->results[index] = terminated ? 1 : 0;
                --together->left;
            }
            together->allOver.notify_all();
        };
        if (start(std::move(requests[index]), done, IfUnderWay::join) == Begun::refused) {
            std::lock_guard lock(together->mutex);
            --together->left;
        }
    }
    std::unique_lock lock(together->mutex);
    together->allOver.wait(lock, [&] { return together->left == 0; });
    return {together->results.begin(), together->results.end()};
}

}  // namespace norvale::daemon
