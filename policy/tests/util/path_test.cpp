// Path normalization and %NAME% expansion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "util/environment.hpp"
#include "util/path.hpp"

namespace norvale::policy {
namespace {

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

const FakeEnvironment& fake_env() {
    static const FakeEnvironment env({{"HOME", "/Users/kid"},
                                      {"home", "/lower"},
                                      {"EMPTY", ""},
                                      {"SPACED", " /Spaced/ "},
                                      {"BAD", "\xff"},
                                      {"NESTED", "%HOME%"},
                                      {"A B", "ab"}});
    return env;
}

TEST(PathStartsWith, MatchesWholeSegmentsOnly) {
    struct Case {
        const char* path;
        const char* prefix;
        bool matches;
    };
    for (const Case c : {Case{"/apps", "/apps", true}, Case{"/apps/x", "/apps", true}, Case{"/apps\\x", "/apps", true},
                         Case{"/appsx", "/apps", false}, Case{"/apps/x", "/apps/", true}, Case{"/apps", "/apps/", false},
                         Case{"c:\\apps\\x", "c:\\apps\\", true}, Case{"/ap", "/apps", false},
                         Case{"/Apps/x", "/apps", false}, Case{"/apps", "", false}, Case{"", "", false},
                         Case{"", "/", false}, Case{"/x", "/", true}}) {
        EXPECT_EQ(path_starts_with(c.path, c.prefix), c.matches) << c.path << " under " << c.prefix;
    }
}

TEST(NormalizeRuntimePath, TrimsAndDropsTrailingSeparators) {
    struct Case {
        const char* path;
        const char* normalized;
    };
    for (const Case c : {Case{"/", ""}, Case{"/\\//", ""}, Case{"  /Applications/Foo.app/ ", "/Applications/Foo.app"},
                         Case{"C:\\Program Files\\", "C:\\Program Files"}, Case{"/a//b//", "/a//b"},
                         Case{"\xc2\xa0/x/\xc2\xa0", "/x"}, Case{"", ""}}) {
        EXPECT_EQ(normalize_runtime_path(c.path), c.normalized) << c.path;
    }
}

TEST(NormalizePolicyPath, ExpandsNormalizesAndLowerCasesFully) {
    struct Case {
        const char* path;
        const char* normalized;
    };
    for (const Case c : {Case{"  /Applications/Foo.app/ ", "/applications/foo.app"},
                         Case{"%HOME%/Library/", "/users/kid/library"},
                         Case{"%SPACED%", "/spaced"},  // the expanded value is trimmed too
                         Case{"%NOPE%/X", "%nope%/x"},
                         Case{"/Users/\xc3\x84NNA/\xce\xa3", "/users/\xc3\xa4nna/\xcf\x83"},
                         Case{"///", ""}}) {
        EXPECT_EQ(normalize_policy_path(c.path, fake_env()), c.normalized) << c.path;
    }
}

TEST(ExpandWindowsEnvVars, ScansOnceAndWritesBackWhatItCannotExpand) {
    struct Case {
        const char* text;
        const char* expanded;
    };
    for (const Case c : {Case{"%HOME%/Library", "/Users/kid/Library"}, Case{"%home%", "/lower"},
                         Case{"%NOPE%/x", "%NOPE%/x"}, Case{"50%%", "50%"}, Case{"%%HOME%%", "%HOME%"},
                         Case{"%HOME", "/Users/kid"}, Case{"%NOPE", "%NOPE%"}, Case{"x%", "x%"}, Case{"%", "%"},
                         Case{"%%", "%"}, Case{"%%%", "%%"}, Case{"%EMPTY%x", "x"}, Case{"%BAD%", "%BAD%"},
                         Case{"%NESTED%", "%HOME%"},  // values are not scanned again
                         Case{"%A B%", "ab"}, Case{"%HOME%%HOME%", "/Users/kid/Users/kid"},
                         Case{"a%NOPE%HOME%", "a%NOPE%HOME%"}, Case{"\xc3\xa4%HOME%\xc3\xa4", "\xc3\xa4/Users/kid\xc3\xa4"},
                         Case{"", ""}}) {
        EXPECT_EQ(expand_windows_env_vars(c.text, fake_env()), c.expanded) << c.text;
    }
}

TEST(ExpandWindowsEnvVars, ReadsTheProcessEnvironmentByDefault) {
    ASSERT_EQ(::setenv("NORVALE_EXPAND_TEST", "/from/env", 1), 0);
    ASSERT_EQ(::setenv("NORVALE_EXPAND_EQ", "B=hidden", 1), 0);
    EXPECT_EQ(expand_windows_env_vars("%NORVALE_EXPAND_TEST%/x"), "/from/env/x");
    EXPECT_EQ(expand_windows_env_vars("%norvale_expand_test%"), "%norvale_expand_test%");
    // getenv would read this name as NORVALE_EXPAND_EQ and hand back "hidden".
    EXPECT_EQ(expand_windows_env_vars("%NORVALE_EXPAND_EQ=B%"), "%NORVALE_EXPAND_EQ=B%");
    ::unsetenv("NORVALE_EXPAND_TEST");
    ::unsetenv("NORVALE_EXPAND_EQ");
    EXPECT_EQ(expand_windows_env_vars("%NORVALE_EXPAND_TEST%"), "%NORVALE_EXPAND_TEST%");
}

}  // namespace
}  // namespace norvale::policy
