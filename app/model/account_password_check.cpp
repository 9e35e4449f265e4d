#include "model/account_password_check.hpp"

#include <security/pam_appl.h>
#include <string.h>

#include <cstdlib>
#include <cstring>

namespace norvale::app {
namespace {

constexpr const char* serviceName = "login";

struct ConversationData {
    std::string_view password;
};

// Answers the password prompts with the password; takes the service's messages silently; refuses
// any other question (nothing should ask for more than the password).
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0) return PAM_CONV_ERR;
    const auto& conversation = *static_cast<const ConversationData*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (answers == nullptr) return PAM_BUF_ERR;
    const auto discard = [&] {
        for (int i = 0; i < count; ++i) {
            if (answers[i].resp != nullptr) {
                ::explicit_bzero(answers[i].resp, std::strlen(answers[i].resp));
                std::free(answers[i].resp);
            }
        }
        std::free(answers);
    };
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: {
                auto* copy = static_cast<char*>(std::malloc(conversation.password.size() + 1));
                if (copy == nullptr) {
                    discard();
                    return PAM_BUF_ERR;
                }
                std::memcpy(copy, conversation.password.data(), conversation.password.size());
                copy[conversation.password.size()] = '\0';
                answers[i].resp = copy;
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            default:
                discard();
                return PAM_CONV_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

std::expected<bool, PasswordCheckError> checkAccountPassword(std::string_view userName, std::string_view password) {
    // A password holding a NUL byte could only be checked cut short: it is not the password.
    if (password.find('\0') != std::string_view::npos) return false;
    const std::string user(userName);
    ConversationData data{password};
    const pam_conv conversation{converse, &data};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(serviceName, user.c_str(), &conversation, &handle);
    if (result != PAM_SUCCESS) {
        return std::unexpected(PasswordCheckError{"password_check_failed", ::pam_strerror(handle, result)});
    }
    result = ::pam_authenticate(handle, PAM_SILENT);
    std::string message = ::pam_strerror(handle, result);
    ::pam_end(handle, result);
    switch (result) {
        case PAM_SUCCESS:
            return true;
        case PAM_AUTH_ERR:
        case PAM_USER_UNKNOWN:
        case PAM_MAXTRIES:
            return false;
        default:
            return std::unexpected(PasswordCheckError{"password_check_failed", std::move(message)});
    }
}

std::future<std::expected<bool, PasswordCheckError>> checkAccountPasswordInBackground(std::string userName,
                                                                                        std::string password) {
    return std::async(std::launch::async, [user = std::move(userName), secret = std::move(password)]() mutable {
        auto verdict = checkAccountPassword(user, secret);
        ::explicit_bzero(secret.data(), secret.size());
        return verdict;
    });
}

}  // namespace norvale::app
