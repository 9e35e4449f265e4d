// Checks the password in NORVALE_PROBE_PASSWORD for the account named by its argument, as whatever
// account it runs as. Exits 0 when it is right, 1 when it is wrong, 2 when the check failed (the
// reason on standard error).

#include <cstdlib>
#include <iostream>

#include "model/account_password_check.hpp"

int main(int argc, char** argv) {
    const char* password = std::getenv("NORVALE_PROBE_PASSWORD");
    if (argc != 2 || password == nullptr) {
        std::cerr << "usage: NORVALE_PROBE_PASSWORD=<password> app_model_password_probe <user>\n";
        return 2;
    }
    const auto verdict = norvale::app::checkAccountPasswordInBackground(argv[1], password).get();
    if (!verdict) {
        std::cerr << verdict.error().code << ": " << verdict.error().message << "\n";
        return 2;
    }
    return *verdict ? 0 : 1;
}
