#include "util/environment.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace norvale::policy {
namespace {

class ProcessEnvironment final : public EnvironmentLookup {
public:
    std::optional<std::string> get(std::string_view name) const override {
        // getenv would read "A=B" as the variable A with a value beginning "B=".
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
            return std::nullopt;
        }
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }
};

}  // namespace

const EnvironmentLookup& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

std::string expand_windows_env_vars(std::string_view text, const EnvironmentLookup& env) {
    // "%" is ASCII, so scanning bytes is scanning characters: no UTF-8 sequence contains it.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 == text.size()) {  // a "%" that ends the text
            out.push_back('%');
            break;
        }
        const std::size_t close = text.find('%', i + 1);
        const std::size_t name_end = close == std::string_view::npos ? text.size() : close;
        const std::string_view name = text.substr(i + 1, name_end - i - 1);
        if (name.empty()) {  // "%%"
            out.push_back('%');
        } else if (auto value = env.get(name); value && is_valid_utf8(*value)) {
            out.append(*value);
        } else {
            out.append("%").append(name).append("%");
        }
        if (close == std::string_view::npos) break;
        i = close + 1;
    }
    return out;
}

}  // namespace norvale::policy
