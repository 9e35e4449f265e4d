#pragma once
// Helpers for the compiler tests: request records read from JSON snippets, the sample bundles, a
// fixed environment for %NAME% expansion, and compiling a parsed bundle in whichever dialect it is.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "core/policy/compiled_policy_compiler.hpp"
#include "core/policy/legacy_policy_compiler.hpp"
#include "doc/document.hpp"
#include "model/policy_bundle.hpp"
#include "util/environment.hpp"

namespace norvale::policy::testing_support {

// The engine configuration the sample bundles were written for.
inline constexpr std::string_view kDeviceId = "dev-7c41e2b9";
inline constexpr std::string_view kPlatform = "linux";

class FakeEnvironment final : public EnvironmentLookup {
public:
    explicit FakeEnvironment(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}
    std::optional<std::string> get(std::string_view name) const override {
        const auto it = values_.find(name);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

inline const FakeEnvironment& kid_environment() {
    static const FakeEnvironment env(std::map<std::string, std::string, std::less<>>{{"HOME", "/home/Mia"}});
    return env;
}

// A request record read from a JSON snippet the way a bundle is read; a failure to read fails the test.
template <class T>
T request(std::string_view json) {
    auto tree = doc::parse_value(json);
    if (!tree) {
        ADD_FAILURE() << "bad test JSON: " << tree.error().message << "\n" << json;
        return T{};
    }
    auto record = doc::read_tree<T>(*tree);
    if (!record) {
        ADD_FAILURE() << "unreadable test record: " << record.error().message << "\n" << json;
        return T{};
    }
    return std::move(*record);
}

inline std::string read_sample(const std::string& name) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/bundles/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline doc::Json sample_tree(const std::string& name) {
    auto tree = parse_policy_bundle(read_sample(name));
    if (!tree) ADD_FAILURE() << name << ": " << tree.error().message;
    return tree ? std::move(*tree) : doc::Json{};
}

// Reads a parsed bundle in its dialect and compiles it for kDeviceId and kPlatform.
inline CompileResult<PolicyState> compile_tree(const doc::Json& tree,
                                               const EnvironmentLookup& env = kid_environment()) {
    auto bundle = read_policy_bundle(tree);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    if (const auto* compiled = std::get_if<CompiledPolicyBundleRequest>(&*bundle)) {
        return compile_compiled_policy(*compiled, kDeviceId, kPlatform, env);
    }
    return compile_policy(std::get<PolicyBundleRequest>(*bundle), kDeviceId, kPlatform, env);
}

inline CompileResult<PolicyState> compile_text(std::string_view text,
                                               const EnvironmentLookup& env = kid_environment()) {
    auto tree = parse_policy_bundle(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return compile_tree(*tree, env);
}

// The state of a bundle that must compile; a failure fails the test and gives an empty state.
inline PolicyState compiled_state(std::string_view text) {
    auto state = compile_text(text);
    if (!state) {
        ADD_FAILURE() << "compile failed: " << state.error().message;
        return {};
    }
    return std::move(*state);
}

// The message of a compile that must fail ("compiled" when it does not).
inline std::string compile_fault(std::string_view text) {
    auto state = compile_text(text);
    if (state) return "compiled";
    EXPECT_EQ(state.error().code, "invalid_policy_payload");
    EXPECT_FALSE(state.error().retryable);
    return state.error().message;
}

}  // namespace norvale::policy::testing_support
