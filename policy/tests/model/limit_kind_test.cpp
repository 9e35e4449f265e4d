#include "model/limit_kind.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "model/time_limit_policy.hpp"

namespace norvale::policy::limit_kind_cases {

// A kind reads back exactly the text it was given, whichever way it was given, and kinds of one
// text are equal however they were made.
TEST(LimitKind, ReadsBackItsTextAndEqualsKindsOfTheSameText) {
    struct Case {
        const char* text;
        LimitKind named;  // the kind as the code names it, or the text again
    };
    for (const Case& c : {
             Case{"app", LimitKind::app()},
             Case{"group", LimitKind::group()},
             Case{"device", LimitKind::device()},
             Case{"global", LimitKind::global()},
             Case{"web", LimitKind::web()},
             Case{"", LimitKind()},
             Case{"Device", LimitKind("Device")},  // a text outside the five is kept as given
             Case{"screen time", LimitKind(std::string("screen time"))},
         }) {
        const LimitKind kind(std::string_view(c.text));
        EXPECT_EQ(kind.text(), c.text);
        EXPECT_EQ(kind, c.named) << c.text;
        EXPECT_TRUE(kind == c.text) << c.text;
        EXPECT_EQ(kind.empty(), std::string(c.text).empty());
        std::ostringstream shown;
        shown << kind;
        EXPECT_EQ(shown.str(), c.text);
        EXPECT_EQ(kind + "|x", std::string(c.text) + "|x");
    }
    EXPECT_FALSE(LimitKind::device() == LimitKind("Device"));
    EXPECT_FALSE(LimitKind::app() == "apps");
    EXPECT_FALSE(LimitKind("Device") == LimitKind("device "));
}

// Limits compare by their kind's text, so two policies built apart still compare equal.
TEST(LimitKind, LimitsWithKindsMadeApartCompareByText) {
    TimeLimitPolicy a{"group", "group:games", "Games", {}, {}};
    TimeLimitPolicy b{LimitKind::group(), "group:games", "Games", {}, {}};
    EXPECT_EQ(a, b);
    b.kind = std::string("app");
    EXPECT_NE(a, b);
    EXPECT_EQ(b.kind, LimitKind::app());
}

}  // namespace norvale::policy::limit_kind_cases
