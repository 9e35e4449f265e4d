#include "model/pairing_verdict.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace norvale::app {
namespace {

using Kind = PairingVerdict::Kind;

TEST(PairingVerdict, ReadsTheLastVerdictLineOfTheOutput) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<PairingVerdict> verdict;
    };
    const Case cases[] = {
        {"no verdict line", "installing\nVERDICT other=paired(x)\n", std::nullopt},
        {"empty output", "", std::nullopt},
        {"last line wins",
         "VERDICT vantor_pair=still_waiting\nworking\nVERDICT vantor_pair=still_waiting\nVERDICT vantor_pair=paired(dev-42)\n",
         PairingVerdict{Kind::paired, "dev-42"}},
        {"later lines without the prefix do not count", "VERDICT vantor_pair=expired\nbye\n\n",
         PairingVerdict{Kind::expired, ""}},
        {"prefix anywhere in the line", "log: step 4 VERDICT vantor_pair=expired", PairingVerdict{Kind::expired, ""}},
        {"first occurrence in the line", "VERDICT vantor_pair=rejected VERDICT vantor_pair=expired",
         PairingVerdict{Kind::failed, "rejected VERDICT vantor_pair=expired"}},
        {"spaces and tabs around", "VERDICT vantor_pair= \t cancelled \t", PairingVerdict{Kind::cancelled, ""}},
        {"paired without detail", "VERDICT vantor_pair=paired", PairingVerdict{Kind::failed, "paired"}},
        {"paired with empty detail", "VERDICT vantor_pair=paired()", PairingVerdict{Kind::failed, "paired"}},
        {"unknown word with detail", "VERDICT vantor_pair=no_api_url(missing)",
         PairingVerdict{Kind::failed, "no_api_url: missing"}},
        {"detail of a fixed word ignored", "VERDICT vantor_pair=rejected(by parent)", PairingVerdict{Kind::rejected, ""}},
        {"invalid code", "VERDICT vantor_pair=invalid_code(bad)", PairingVerdict{Kind::invalidCode, ""}},
        {"still waiting", "VERDICT vantor_pair=still_waiting", PairingVerdict{Kind::stillWaiting, ""}},
        {"nothing behind the prefix", "VERDICT vantor_pair=", PairingVerdict{Kind::failed, ""}},
        {"detail with a closing bracket inside", "VERDICT vantor_pair=paired(dev-(4)2)",
         PairingVerdict{Kind::paired, "dev-(4)2"}},
        {"no final bracket: the whole rest is the word", "VERDICT vantor_pair=paired(dev-42) x",
         PairingVerdict{Kind::failed, "paired(dev-42) x"}},
        {"word compared with case", "VERDICT vantor_pair=Expired", PairingVerdict{Kind::failed, "Expired"}},
        {"word not trimmed again", "VERDICT vantor_pair=expired (late)", PairingVerdict{Kind::failed, "expired : late"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingVerdict::parse(c.output), c.verdict) << c.name;
    }
}

TEST(PairingVerdict, SplitsLinesAtEveryLineBreakWithCarriageReturnLineFeedAsOne) {
    // Each break sits between the verdict line and a later line without the prefix: a break that
    // is not recognised would join the two and make the verdict line's word longer.
    const char* breaks[] = {"\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const char* lineBreak : breaks) {
        const auto output = std::string("VERDICT vantor_pair=paired(dev-1)") + lineBreak + "done" + lineBreak;
        EXPECT_EQ(PairingVerdict::parse(output), (PairingVerdict{Kind::paired, "dev-1"})) << "break of "
                                                                                          << std::strlen(lineBreak);
        const auto earlier = std::string("VERDICT vantor_pair=rejected") + lineBreak + "VERDICT vantor_pair=expired";
        EXPECT_EQ(PairingVerdict::parse(earlier), (PairingVerdict{Kind::expired, ""}));
    }
}

TEST(PairingVerdict, MessagesOfEveryVerdict) {
    struct Case {
        PairingVerdict verdict;
        const char* message;
    };
    const Case cases[] = {
        {{Kind::paired, "dev-42"}, "This Mac is connected to your family account."},
        {{Kind::invalidCode, ""}, "That code did not work. Check it, or get a new code in the Norvale app."},
        {{Kind::rejected, ""}, "This Mac was declined. To pair it, get a new code from the web site or the Android app."},
        {{Kind::expired, ""}, "That code expired. Get a new code from the web site or the Android app."},
        {{Kind::stillWaiting, ""}, "Still waiting. Approve this Mac where you got the code, then click Check again."},
        {{Kind::cancelled, ""}, "Pairing cancelled."},
        {{Kind::failed, "no_api_url: missing"}, "Pairing did not finish: no_api_url: missing"},
        {{Kind::failed, ""}, "Pairing did not finish: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.verdict.message(), c.message);
    }
}

TEST(PairingVerdict, CleanCodeKeepsEveryNumericCharacterInOrder) {
    struct Case {
        const char* typed;
        const char* clean;
    };
    const Case cases[] = {
        {"123-456", "123456"},
        {" 12 34\t56 ", "123456"},
        {"ab1c2", "12"},
        {"\xD9\xA1\xD9\xA2-3", "\xD9\xA1\xD9\xA2" "3"},      // Arabic-Indic digits one and two
        {"\xEF\xBC\x97 7", "\xEF\xBC\x97" "7"},             // full-width seven
        {"\xE2\x85\xA0x\xC2\xBD", "\xE2\x85\xA0\xC2\xBD"},  // Roman numeral one, one half
        {"\xE4\xBA\x94", "\xE4\xBA\x94"},                   // a CJK numeral
        {"1\xFF" "2\xC3", "12"},                            // bytes that are not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingVerdict::cleanCode(c.typed), c.clean) << c.typed;
    }
}

}  // namespace
}  // namespace norvale::app
