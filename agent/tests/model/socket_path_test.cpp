#include <gtest/gtest.h>

#include "model/app_model.hpp"

namespace norvale::agent {
namespace {

TEST(AppModelSocketPath, ArgumentThenEnvironmentThenDefault) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    const std::map<std::string, std::string> withVariable{{"NORVALE_VANTOR_SOCKET", "/env/vantor.sock"}};
    const std::vector<Case> cases = {
        {"argument", {"em", "--socket", "/arg/a.sock"}, withVariable, "/arg/a.sock"},
        {"first of two arguments", {"em", "--socket", "/arg/a.sock", "--socket", "/arg/b.sock"}, {}, "/arg/a.sock"},
        {"lone trailing flag falls back to the variable", {"em", "--socket"}, withVariable, "/env/vantor.sock"},
        {"lone trailing flag falls back to the default", {"em", "--socket"}, {}, "/var/run/norvale/vantor.sock"},
        {"variable", {"em", "--allow-exit"}, withVariable, "/env/vantor.sock"},
        {"empty variable stays empty", {"em"}, {{"NORVALE_VANTOR_SOCKET", ""}}, ""},
        {"default", {"em"}, {}, "/var/run/norvale/vantor.sock"},
        {"a path that looks like a flag is still the path", {"em", "--socket", "--allow-exit"}, {}, "--allow-exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppModel::defaultSocketPath(c.arguments, c.environment), c.expected);
    }
}

}  // namespace
}  // namespace norvale::agent
