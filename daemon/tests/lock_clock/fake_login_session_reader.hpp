#pragma once
// Test support: a login-session reader that answers what the test sets.

#include "norvale/platform/login_session_reader.hpp"

namespace norvale::daemon::testing {

class FakeLoginSessionReader final : public platform::LoginSessionReader {
public:
    std::optional<std::vector<platform::LoginSession>> sessions() const override { return sessions_; }
    std::optional<std::uint32_t> activeSeatUserFromRecords(std::string_view seat) const override {
        return seat == "seat0" ? recordsUser_ : std::nullopt;
    }

    std::optional<std::vector<platform::LoginSession>> sessions_;  // none: the manager cannot be asked
    std::optional<std::uint32_t> recordsUser_;                     // seat0's active user in the records
};

}  // namespace norvale::daemon::testing
