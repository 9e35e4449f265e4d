// Checks the password read whole from standard input for the account named by its argument.
// Exits 0 when it is right, 1 when it is wrong, 2 when the check failed (the reason on standard error).

#include <iostream>
#include <iterator>
#include <string>

#include "model/account_password_check.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: app_model_password_probe <user> < password\n";
        return 2;
    }
    const std::string password{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto verdict = norvale::app::checkAccountPassword(argv[1], password);
    if (!verdict) {
        std::cerr << verdict.error().code << ": " << verdict.error().message << "\n";
        return 2;
    }
    return *verdict ? 0 : 1;
}
