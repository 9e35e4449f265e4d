#pragma once
// A real transaction log writing into a temporary folder, on a fixed clock and a sleeper that does
// not wait, whose lines the test reads back.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/em_transaction_log.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::agent::testing {

class TransactionLogInFolder {
public:
    TransactionLogInFolder()
        : clock_(platform::WallTime(std::chrono::seconds(1'780'000'000))),
          log_({folder_.path().string()}, EmTransactionLog::Identity{7, "child", "1001", 4242}, clock_, sleeper_) {}

    EmTransactionLog& log() { return log_; }

    // Every line written so far, in order.
    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> out;
        for (const auto& name : platform::testing::TemporaryFolder::names(folder_.path())) {
            std::ifstream in(folder_.path() / name);
            for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }

    // The lines of one event, in order.
    std::vector<nlohmann::json> events(const std::string& event) const {
        std::vector<nlohmann::json> out;
        for (auto& line : lines()) {
            if (line.at("event") == event) out.push_back(std::move(line));
        }
        return out;
    }

    // The one line of `event`; a failure when there is not exactly one.
    nlohmann::json only(const std::string& event) const {
        auto found = events(event);
        if (found.size() != 1) {
            ADD_FAILURE() << found.size() << " lines of " << event;
            return nlohmann::json::object();
        }
        return found.front();
    }

    // The names of every line's event, in order.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) out.push_back(line.at("event").get<std::string>());
        return out;
    }

private:
    platform::testing::TemporaryFolder folder_;
    platform::testing::FakeWallClock clock_;
    platform::testing::FakeTime sleeper_;
    EmTransactionLog log_;
};

}  // namespace norvale::agent::testing
