#include <gtest/gtest.h>

#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"

namespace norvale::daemon {
namespace {

using fake_cloud::Behaviour;
using fake_cloud::FakeCloudService;

TEST(FakeCloudRoutes, APatternMatchesOneSegmentPerPlaceholder) {
    struct Case {
        const char* pattern;
        const char* endpoint;
        bool matches;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"v1/devices/{id}/vantor-events", "v1/devices/d-1/vantor-events", true},
             {"v1/devices/{id}/vantor-events", "v1/devices//vantor-events", false},
             {"v1/devices/{id}/vantor-events", "v1/devices/a/b/vantor-events", false},
             {"v1/devices/{id}/vantor-events", "v1/devices/d-1/vantor-events/x", false},
             {"v1/devices/{id}", "v1/devices/d-1", true},
             {"v1/device-auth/token", "v1/device-auth/token", true},
             {"v1/device-auth/token", "v1/device-auth/tokens", false},
         }) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.endpoint);
        EXPECT_EQ(FakeCloudService::matches(c.pattern, c.endpoint), c.matches);
    }
}

TEST(FakeCloudRoutes, ScriptedAnswersComeFirstThenTheRoute) {
    FakeCloudService cloud{{.clientTag = "tag"}};
    cloud.route("POST", "v1/things/{id}", [&](const fake_cloud::RecordedRequest& request) {
        cloud.acceptToken("from-handler");  // the handler may call the service
        return Behaviour::json(200, "{\"echo\":" + request.body + "}");
    });
    cloud.script("POST", "v1/things/{id}", Behaviour::json(500, "{}"));
    platform::CurlHttpClient http;
    const auto post = [&](const std::string& id) {
        platform::HttpRequest request;
        request.url = cloud.origin() + "/nvlxq/tag/v1/things/" + id;
        request.method = "POST";
        request.body = "1";
        request.headers = {{"Api-Version", "2026-10-30"}, {"User-Agent", "t"}, {"Content-Type", "application/json"}};
        return http.send(request);
    };
    const auto first = post("a");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, 500);
    const auto second = post("b");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "{\"echo\":1}");
    EXPECT_EQ(cloud.requests().size(), 2u);
}

}  // namespace
}  // namespace norvale::daemon
