#include "norvale/contracts/url.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

TEST(Url, SplitsIntoComponentsKeptAsWritten) {
    const auto url = Url::parse("HTTPS://user:pw@API.Example.com:8443/v1/a%20b?x=1&y=/2#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "HTTPS");
    EXPECT_EQ(url->userInfo, "user:pw");
    EXPECT_EQ(url->host, "API.Example.com");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->path, "/v1/a%20b");
    EXPECT_EQ(url->query, "x=1&y=/2");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->text(), "HTTPS://user:pw@API.Example.com:8443/v1/a%20b?x=1&y=/2#frag");
}

TEST(Url, ReadsReferencesOfEveryShape) {
    struct Case {
        const char* text;
        std::optional<std::string> host;
        std::string path;
    };
    const Case cases[] = {
        {"https://www.example.com", "www.example.com", ""},
        {"http://127.0.0.1:8080/", "127.0.0.1", "/"},
        {"http://[::1]:80/x", "[::1]", "/x"},
        {"https://", "", ""},
        {"/v1/devices?x", std::nullopt, "/v1/devices"},
        {"mailto:someone@example.com", std::nullopt, "someone@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->text(), c.text);
    }
}

TEST(Url, RefusesWhatIsNoUrl) {
    for (const char* text : {"", "https://exa mple.com", "https://example.com/a b", "https://example.com/%2", "https://example.com/%zz",
                             "https://example.com:80a/", "https://[::1/", "https://ex<ample.com", "1http://x", "https://b\xc3\xbc" "cher.de",
                             "https://example.com/\x01", "https://exa@mple@x/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text).has_value());
    }
}

TEST(Url, PercentDecodingKeepsMalformedEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b%2Fc", "a b/c"}, {"%2e%2E", ".."}, {"%e2%82%AC", "\xe2\x82\xac"}, {"100%", "100%"},
        {"%zz%4", "%zz%4"},     {"%%41", "%A"},   {"", ""},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(percentDecoded(text), decoded) << text;
}

TEST(Url, PercentEncodingKeepsTheUnreservedAndWhatTheCallerAllows) {
    struct Case {
        const char* text;
        const char* alsoKept;
        const char* encoded;
    };
    const Case cases[] = {
        {"Az09-._~", "", "Az09-._~"},
        {"a b/c?d", "", "a%20b%2Fc%3Fd"},
        {"a b/c:@", "/:@", "a%20b/c:@"},
        {"\xe2\x82\xac%", "%", "%E2%82%AC%"},
        {"\xe2\x82\xac", "\xe2", "%E2%82%AC"},  // a byte beyond ASCII is never kept
        {"", "", ""},
    };
    for (const auto& [text, alsoKept, encoded] : cases) {
        EXPECT_EQ(percentEncoded(text, alsoKept), encoded) << text;
        EXPECT_EQ(percentDecoded(percentEncoded(text, alsoKept)), text) << text;
    }
}

}  // namespace
}  // namespace norvale::contracts
