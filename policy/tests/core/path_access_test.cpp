#include "core/policy/path_access.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/policy/compile_steps.hpp"
#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

// Lists as the compilers store them: classes trimmed and lower-cased, prefixes normalized policy paths.
PolicyRule guarded_rule() {
    PolicyRule r = rule("tool.exe", "app:tool");
    r.blocked_path_classes = {"quarantine", "both"};
    r.allowed_path_classes = {"approved", "both"};
    r.blocked_path_prefixes = {"/home/kid/approved/bad", "/tmp"};
    r.allowed_path_prefixes = {"/home/kid/approved", "/opt/tools/"};
    return r;
}

struct Expected {
    const char* reason_code;
    bool allowed;
    bool enforce;
    std::optional<std::string> path;
    std::optional<std::string> path_class;
};

TEST(EvaluatePathAccess, ReachesEveryOutcomeInItsOrder) {
    struct Case {
        const char* name;
        std::function<void(ProcessDescriptor&)> change;
        Expected expected;
    };
    const PolicyRule r = guarded_rule();
    for (const Case& c : std::initializer_list<Case>{
             {"a web target ignores every path rule",
              [](ProcessDescriptor& d) {
                  d.web_url = "https://example.com";
                  d.path_class = "quarantine";
                  d.normalized_path = "/tmp/x";
              },
              {"allowed_web_target", true, false, std::nullopt, std::nullopt}},
             {"blocked class outranks an allowed prefix", [](ProcessDescriptor& d) { d.path_class = " Quarantine "; },
              {"blocked_path_class", false, true, "/home/kid/approved/tool", "quarantine"}},
             {"a class in both lists is blocked", [](ProcessDescriptor& d) { d.path_class = "both"; },
              {"blocked_path_class", false, true, "/home/kid/approved/tool", "both"}},
             {"blocked class without a path", [](ProcessDescriptor& d) {
                  d.normalized_path.reset();
                  d.origin_class = "quarantine";
              },
              {"blocked_path_class", false, true, std::nullopt, "quarantine"}},
             {"no path", [](ProcessDescriptor& d) { d.normalized_path.reset(); },
              {"blocked_missing_executable_path", false, false, std::nullopt, std::nullopt}},
             {"path of separators only", [](ProcessDescriptor& d) { d.normalized_path = " / "; },
              {"blocked_missing_executable_path", false, false, std::nullopt, std::nullopt}},
             {"resolvable path but path_present false carries no path",
              [](ProcessDescriptor& d) {
                  d.path_present = false;
                  d.path_class = "approved";
              },
              {"blocked_missing_executable_path", false, false, std::nullopt, "approved"}},
             {"blocked prefix under an allowed one",
              [](ProcessDescriptor& d) { d.normalized_path = "/home/kid/approved/bad/x"; },
              {"blocked_path_prefix", false, true, "/home/kid/approved/bad/x", std::nullopt}},
             {"blocked prefix outranks an allowed class",
              [](ProcessDescriptor& d) {
                  d.normalized_path = "/tmp/x";
                  d.path_class = "approved";
              },
              {"blocked_path_prefix", false, true, "/tmp/x", "approved"}},
             {"allowed class", [](ProcessDescriptor& d) {
                  d.normalized_path = "/srv/x";
                  d.path_class = "approved";
              },
              {"allowed_path_class", true, false, "/srv/x", "approved"}},
             {"allowed prefix", [](ProcessDescriptor&) {},
              {"allowed_explicit_allowlist", true, false, "/home/kid/approved/tool", std::nullopt}},
             {"the allowed prefix itself", [](ProcessDescriptor& d) { d.normalized_path = "/home/kid/approved/"; },
              {"allowed_explicit_allowlist", true, false, "/home/kid/approved", std::nullopt}},
             {"allowed prefix ending in a slash", [](ProcessDescriptor& d) { d.normalized_path = "/opt/tools/t"; },
              {"allowed_explicit_allowlist", true, false, "/opt/tools/t", std::nullopt}},
             {"allowed prefix outranks a trusted location",
              [](ProcessDescriptor& d) { d.is_trusted_location = true; },
              {"allowed_explicit_allowlist", true, false, "/home/kid/approved/tool", std::nullopt}},
             {"trusted location", [](ProcessDescriptor& d) {
                  d.normalized_path = "/usr/bin/tool";
                  d.is_trusted_location = true;
              },
              {"allowed_trusted_system_path", true, false, "/usr/bin/tool", std::nullopt}},
             {"untrusted", [](ProcessDescriptor& d) {
                  d.normalized_path = "/home/kid/approvedx/tool";
                  d.origin_class = "downloads";
              },
              {"blocked_untrusted_path", false, true, "/home/kid/approvedx/tool", "downloads"}},
             {"blank path_class hides a blocked origin_class",
              [](ProcessDescriptor& d) {
                  d.normalized_path = "/srv/x";
                  d.path_class = "  ";
                  d.origin_class = "quarantine";
              },
              {"blocked_untrusted_path", false, true, "/srv/x", std::nullopt}},
         }) {
        ProcessDescriptor d = process("tool", "/home/kid/approved/tool");
        c.change(d);
        const PathEvaluation e = evaluate_path_access(r, d);
        EXPECT_EQ(e.reason_code, c.expected.reason_code) << c.name;
        EXPECT_EQ(e.allowed, c.expected.allowed) << c.name;
        EXPECT_EQ(e.enforce, c.expected.enforce) << c.name;
        EXPECT_EQ(e.normalized_path, c.expected.path) << c.name;
        EXPECT_EQ(e.path_class, c.expected.path_class) << c.name;
    }
}

TEST(EvaluatePathAccess, CarriesTheExactMessages) {
    struct Case {
        const char* path;
        const char* path_class;
        bool trusted;
        const char* message;
    };
    const PolicyRule r = guarded_rule();
    for (const Case& c : {
             Case{"/x", "quarantine", false, "Process path_class matched blocked_path_classes."},
             Case{nullptr, nullptr, false, "Executable path could not be resolved."},
             Case{"/tmp/x", nullptr, false, "Executable path matched blocked_path_prefixes."},
             Case{"/x", "approved", false, "Process path_class matched allowed_path_classes."},
             Case{"/opt/tools/x", nullptr, false, "Executable path matched allowed_path_prefixes."},
             Case{"/usr/bin/x", nullptr, true, "Executable path matched a trusted system install root."},
             Case{"/x", nullptr, false,
                  "Executable path is outside trusted system install roots and allowed_path_prefixes."},
         }) {
        ProcessDescriptor d = process("x", c.path ? std::optional<std::string>(c.path) : std::nullopt);
        if (c.path_class) d.path_class = c.path_class;
        d.is_trusted_location = c.trusted;
        EXPECT_EQ(evaluate_path_access(r, d).message, c.message);
    }
    EXPECT_EQ(evaluate_path_access(r, web("example.com")).message,
              "Web target has no executable path; path rules do not apply.");
}

// A child can create files and folders beside an approved folder, so an allowance must name the
// very path; blocking may still fold case and read "\" as a separator, which can only block more.
TEST(EvaluatePathAccess, AllowsOnlyTheExactPathButBlocksFolded) {
    struct Case {
        const char* path;
        const char* reason_code;
    };
    const PolicyRule r = guarded_rule();
    for (const Case& c : {
             Case{"/home/kid/approved/tool", "allowed_explicit_allowlist"},
             Case{"/home/kid/Approved/tool", "blocked_untrusted_path"},
             Case{"/home/kid/approved\\tool", "blocked_untrusted_path"},
             Case{"/home/kid/approved\\", "blocked_untrusted_path"},
             Case{"/home/kid/approved ", "blocked_untrusted_path"},
             Case{" /home/kid/approved/tool", "blocked_untrusted_path"},
             Case{"/HOME/kid/approved/bad/x", "blocked_path_prefix"},
             Case{"/home/kid/approved/Bad\\x", "blocked_path_prefix"},
             Case{"/TMP\\x", "blocked_path_prefix"},
             Case{"/tmp/", "blocked_path_prefix"},
         }) {
        EXPECT_EQ(evaluate_path_access(r, process("tool", c.path)).reason_code, c.reason_code) << c.path;
    }
}

TEST(EvaluatePathAccess, FoldsNonAsciiCapitalsOnlyForBlocking) {
    PolicyRule r = rule("tool.exe");
    r.blocked_path_prefixes = {"/home/kid/\xC3\xA4rger"};  // "ärger"
    r.allowed_path_prefixes = {"/home/kid/\xC3\xBC"};      // "ü"
    EXPECT_EQ(evaluate_path_access(r, process("t", "/home/kid/\xC3\x84rger/t")).reason_code,  // "Ärger"
              "blocked_path_prefix");
    EXPECT_EQ(evaluate_path_access(r, process("t", "/home/kid/\xC3\xBC/t")).reason_code, "allowed_explicit_allowlist");
    EXPECT_EQ(evaluate_path_access(r, process("t", "/home/kid/\xC3\x9C/t")).reason_code,  // "Ü"
              "blocked_untrusted_path");
}

TEST(EvaluatePathAccess, CompiledAllowlistKeepsTheParentsLetterCase) {
    // A parent allows "/opt/MyApp": the compiled prefix must still allow that folder on a
    // case-sensitive file system, and only that one.
    PolicyRule r = rule("tool.exe");
    const std::optional<std::vector<std::string>> allowed{{" /opt/MyApp/ "}};
    const std::optional<std::vector<std::string>> blocked{{"/opt/MyApp/Old"}};
    r.allowed_path_prefixes = compile_path_prefixes(allowed, PrefixUse::allowing);
    r.blocked_path_prefixes = compile_path_prefixes(blocked, PrefixUse::blocking);
    EXPECT_EQ(r.allowed_path_prefixes, std::vector<std::string>{"/opt/MyApp"});
    EXPECT_EQ(r.blocked_path_prefixes, std::vector<std::string>{"/opt/myapp/old"});
    EXPECT_EQ(evaluate_path_access(r, process("t", "/opt/MyApp/bin/t")).reason_code, "allowed_explicit_allowlist");
    EXPECT_EQ(evaluate_path_access(r, process("t", "/opt/myapp/bin/t")).reason_code, "blocked_untrusted_path");
    EXPECT_EQ(evaluate_path_access(r, process("t", "/opt/MYAPP/OLD/t")).reason_code, "blocked_path_prefix");
}

}  // namespace
}  // namespace norvale::policy
