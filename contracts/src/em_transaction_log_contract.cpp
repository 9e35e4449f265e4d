#include "norvale/contracts/em_transaction_log_contract.hpp"

#include <chrono>
#include <cstdio>

namespace norvale::contracts::EmTransactionLogContract {

std::string primaryDirectory(std::string_view dataRoot) {
    std::string out(dataRoot);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(directoryRelativeToDataRoot);
    return out;
}

std::string fileName(Timestamp instant) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(instant)};
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "em-transactions-%04d%02u%02u.jsonl",
                                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                     static_cast<unsigned>(date.day()));
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace norvale::contracts::EmTransactionLogContract
