#include "norvale/platform/curl_http_client.hpp"

#include "norvale/platform/testing/loopback_http_server.hpp"

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

using testing::CannedReply;
using testing::LoopbackHttpServer;

HttpRequest requestTo(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = std::chrono::seconds(10);
    return request;
}

TEST(CurlHttpClient, ReturnsEveryStatusWithItsHeadersAndBody) {
    for (const long status : {200L, 404L, 500L}) {
        SCOPED_TRACE(status);
        LoopbackHttpServer server(CannedReply{.status = status, .headers = {{"API-VERSION", "2026-10-30"}}, .body = "hello"});
        CurlHttpClient client;

        const auto response = client.get(requestTo(server.origin() + "/a/b?c=1"));

        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, "hello");
        EXPECT_FALSE(response->bodyTruncated);
        EXPECT_EQ(response->header("api-version"), "2026-10-30");
        EXPECT_EQ(response->header("X-Missing"), std::nullopt);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].method, "GET");
        EXPECT_EQ(server.requests()[0].target, "/a/b?c=1");
    }
}

TEST(CurlHttpClient, SendsTheGivenHeaders) {
    LoopbackHttpServer server(CannedReply{});
    CurlHttpClient client;
    auto request = requestTo(server.origin() + "/");
    request.headers = {{"User-Agent", "Probe/1.0"}, {"Api-Version", "2026-10-30"}};

    ASSERT_TRUE(client.get(request).has_value());

    const auto received = server.requests().at(0);
    EXPECT_EQ(received.header("User-Agent"), "Probe/1.0");
    EXPECT_EQ(received.header("Api-Version"), "2026-10-30");
}

TEST(CurlHttpClient, NeverFollowsARedirect) {
    LoopbackHttpServer target(CannedReply{});
    LoopbackHttpServer redirecting(CannedReply{.status = 302, .headers = {{"Location", target.origin() + "/elsewhere"}}});
    CurlHttpClient client;

    const auto response = client.get(requestTo(redirecting.origin() + "/start"));

    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("Location"), target.origin() + "/elsewhere");
    EXPECT_EQ(redirecting.requests().size(), 1u);
    EXPECT_TRUE(target.requests().empty());
}

TEST(CurlHttpClient, KeepsNoMoreOfTheBodyThanAsked) {
    LoopbackHttpServer server(CannedReply{.body = std::string(100000, 'x')});
    CurlHttpClient client;
    auto request = requestTo(server.origin() + "/");
    request.maxBodyBytes = 10;

    const auto response = client.get(request);

    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, std::string(10, 'x'));
    EXPECT_TRUE(response->bodyTruncated);
}

TEST(CurlHttpClient, ReportsWhyNoAnswerArrived) {
    LoopbackHttpServer hangingUp(CannedReply{.hangUp = true});
    testing::SilentLoopbackListener silent;
    CurlHttpClient client;

    EXPECT_EQ(client.get(requestTo("http://127.0.0.1:" + std::to_string(testing::refusingLoopbackPort()) + "/")).error().code,
              "connect_failed");
    EXPECT_EQ(client.get(requestTo(hangingUp.origin() + "/")).error().code, "connection_lost");
    EXPECT_EQ(client.get(requestTo("ftp://127.0.0.1/file")).error().code, "invalid_url");
    EXPECT_EQ(client.get(requestTo("not a url")).error().code, "invalid_url");

    auto quick = requestTo(silent.origin() + "/");
    quick.timeout = std::chrono::milliseconds(50);
    EXPECT_EQ(client.get(quick).error().code, "timed_out");
}

TEST(CurlHttpClient, TellsALostConnectionAndANonHttpPeerFromABadAddress) {
    const struct {
        const char* what;
        CannedReply reply;
        const char* code;
    } cases[] = {
        {"closed before any answer", CannedReply{.hangUp = true}, "connection_lost"},
        {"answer cut short", CannedReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"}, "connection_lost"},
        {"headers cut short", CannedReply{.raw = "HTTP/1.1 200 OK\r\nContent-Le"}, "connection_lost"},
        {"garbage bytes", CannedReply{.raw = std::string("\x16\x03\x01garbage that is no answer\r\n\r\n")}, "not_http"},
        {"a text line", CannedReply{.raw = "hello there\r\n\r\n"}, "not_http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer server(c.reply);
        CurlHttpClient client;
        const auto response = client.get(requestTo(server.origin() + "/"));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().code, c.code) << response.error().message;
    }
    CurlHttpClient client;
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "127.0.0.1/x", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client.get(requestTo(url)).error().code, "invalid_url");
    }
}

TEST(CurlHttpClient, SendsTheMethodAndBodyAndNoHeadersOfItsOwn) {
    const struct {
        const char* method;
        std::optional<std::string> body;
    } cases[] = {
        {"POST", R"({"a":1})"},
        {"PUT", std::string(3 * 1024 * 1024, 'b')},  // large enough that a "100 Continue" wait would show
        {"DELETE", std::nullopt},
        {"POST", std::string()},
        {"GET", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LoopbackHttpServer server(CannedReply{.status = 201, .body = "made"});
        CurlHttpClient client;
        auto request = requestTo(server.origin() + "/items");
        request.method = c.method;
        request.body = c.body;
        if (c.body) request.headers = {{"Content-Type", "application/json"}};

        const auto response = client.send(request);

        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, 201);
        EXPECT_EQ(response->body, "made");
        const auto received = server.requests().at(0);
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.body, c.body.value_or(""));
        EXPECT_EQ(received.header("Content-Type"), c.body ? std::optional<std::string>("application/json") : std::nullopt);
        EXPECT_EQ(received.header("Accept"), std::nullopt);
        EXPECT_EQ(received.header("Expect"), std::nullopt);
    }
}

TEST(CurlHttpClient, RefusesAMethodThatIsNoToken) {
    LoopbackHttpServer server(CannedReply{});
    CurlHttpClient client;
    for (const char* method : {"", "GET /x HTTP/1.1\r\nX:", "PO ST"}) {
        auto request = requestTo(server.origin() + "/");
        request.method = method;
        EXPECT_EQ(client.send(request).error().code, "invalid_method");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHttpClient, ABodyOverTheLimitFailsWhenAskedNeverShortened) {
    const std::string body(5000, 'x');
    const struct {
        std::size_t limit;
        bool failOnLongerBody;
        bool ok;
    } cases[] = {{5000, true, true}, {4999, true, false}, {4999, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        LoopbackHttpServer server(CannedReply{.body = body});
        CurlHttpClient client;
        auto request = requestTo(server.origin() + "/");
        request.maxBodyBytes = c.limit;
        request.failOnLongerBody = c.failOnLongerBody;
        const auto response = client.get(request);
        if (c.ok) {
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->body.size(), std::min(c.limit, body.size()));
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().code, "body_too_large");
        }
    }
}

TEST(CurlHttpClient, AStoppedTransferEndsAsCancelled) {
    testing::SilentLoopbackListener silent;
    CurlHttpClient client;
    std::stop_source stop;
    stop.request_stop();

    const auto response = client.get(requestTo(silent.origin() + "/"), stop.get_token());

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code, "cancelled");
}

TEST(CurlHttpClient, RefusesHeadersThatWouldBreakTheRequest) {
    LoopbackHttpServer server(CannedReply{});
    CurlHttpClient client;
    const std::vector<HttpHeader> unsafe = {
        {"User-Agent", "Probe\r\nX-Injected: yes"}, {"Bad\nName", "v"}, {"", "v"}, {"Na:me", "v"}};
    for (const auto& header : unsafe) {
        auto request = requestTo(server.origin() + "/");
        request.headers = {header};
        const auto response = client.get(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().code, "invalid_header");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHttpClient, AnAnswerWithTooManyOrTooLargeHeadersFails) {
    std::vector<HttpHeader> many;
    for (int i = 0; i < 300; ++i) many.push_back({"X-Item-" + std::to_string(i), "v"});
    // The server adds "Content-Length" and "Connection" to the headers given here.
    const std::vector<HttpHeader> two = {{"X-A", "1"}, {"X-B", "2"}};
    const struct {
        const char* what;
        std::vector<HttpHeader> headers;
        std::size_t maxHeaderBytes;
        std::size_t maxHeaderCount;
        const char* code;  // empty: the answer is returned
        const char* message;
    } cases[] = {
        {"many headers, default limits", many, HttpRequest{}.maxHeaderBytes, HttpRequest{}.maxHeaderCount,
         "headers_too_large", "the answer has more than 200 headers"},
        {"one huge header, default limits", {{"X-Huge", std::string(70000, 'h')}}, HttpRequest{}.maxHeaderBytes,
         HttpRequest{}.maxHeaderCount, "headers_too_large", "the answer's headers exceed 65536 bytes"},
        {"as many headers as allowed", two, 4096, 4, "", ""},
        {"one header more than allowed", two, 4096, 3, "headers_too_large", "the answer has more than 3 headers"},
        {"header lines over the byte limit", two, 40, 100, "headers_too_large",
         "the answer's headers exceed 40 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer server(CannedReply{.headers = c.headers, .body = "ok"});
        CurlHttpClient client;
        auto request = requestTo(server.origin() + "/");
        request.maxHeaderBytes = c.maxHeaderBytes;
        request.maxHeaderCount = c.maxHeaderCount;

        const auto response = client.get(request);

        if (std::string_view(c.code).empty()) {
            ASSERT_TRUE(response.has_value()) << response.error().message;
            EXPECT_EQ(response->header("X-B"), "2");
            EXPECT_EQ(response->body, "ok");
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().code, c.code);
            EXPECT_EQ(response.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace norvale::platform
