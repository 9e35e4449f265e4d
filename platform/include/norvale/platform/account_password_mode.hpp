#pragma once
// How an account's password is set, as the accounts service ("org.freedesktop.Accounts") on the
// system bus tells it, without logging in.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// The accounts service's PasswordMode values.
enum class PasswordMode { regular = 0, setAtLogin = 1, none = 2 };

class PasswordModeReader {
public:
    virtual ~PasswordModeReader() = default;
    // The mode of `userName`'s password; none when it cannot be read (no service, no such account,
    // a value the service does not define).
    virtual std::optional<PasswordMode> passwordMode(std::string_view userName) const = 0;
};

// FindUserByName, then the user object's "PasswordMode" property, over a connection opened for the
// call and closed after it.
class AccountsServicePasswordModeReader final : public PasswordModeReader {
public:
    // `busAddress` names the bus to ask; empty: the system bus. Each answer is waited for at most
    // `callTimeout`.
    explicit AccountsServicePasswordModeReader(std::string busAddress = {},
                                               std::chrono::milliseconds callTimeout = std::chrono::seconds(2));

    std::optional<PasswordMode> passwordMode(std::string_view userName) const override;

private:
    std::string busAddress_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace norvale::platform
