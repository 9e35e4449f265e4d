#include "norvale/contracts/em_transaction_log_contract.hpp"

namespace norvale::contracts::EmTransactionLogContract {

std::string primaryDirectory(std::string_view dataRoot) {
    std::string out(dataRoot);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(directoryRelativeToDataRoot);
    return out;
}

}  // namespace norvale::contracts::EmTransactionLogContract
