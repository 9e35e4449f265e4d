// The native host under a real headless Chromium: the test extension opens the native port, and
// the host relays its frames to a companion server of the test's own and the verdicts back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/chromium_browser.hpp"
#include "support/scripted_companion_server.hpp"

namespace norvale::browser {
namespace {

using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using platform::testing::TemporaryFolder;
using ::testing::IsEmpty;

// How Chromium names an unpacked extension with a "key": the first 16 bytes of the SHA-256 of the
// DER public key, each hex digit written as a letter from "a" to "p".
TEST(ChromiumExtensionId, FollowsFromTheTestExtensionsKey) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/extension/manifest.json");
    const auto manifest = contracts::coding::Json::parse(in);
    const std::string key = manifest.at("key");
    std::string der(key.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                       reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    ASSERT_GT(length, 0);
    der.resize(static_cast<std::size_t>(length) - static_cast<std::size_t>(std::count(key.end() - 2, key.end(), '=')));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    std::string id;
    for (int i = 0; i < 16; ++i) {
        id.push_back(static_cast<char>('a' + (digest[i] >> 4)));
        id.push_back(static_cast<char>('a' + (digest[i] & 0x0f)));
    }
    EXPECT_EQ(id, testing::testExtensionId);
}

CompanionPipeResponse answerVisits(const CompanionPipeRequest& request) {
    CompanionPipeResponse response;
    if (request.command == "web_visit" && request.webVisits && !request.webVisits->empty()) {
        const std::string host = request.webVisits->front().host;
        response.webVerdicts.push_back({.host = host, .trackingKey = "web:" + host, .action = "allow",
                                        .message = "", .decisionId = "d-chromium-1"});
    }
    return response;
}

TEST(ChromiumNativeHost, TheExtensionsFramesReachTheDaemonAndItsVerdictComesBack) {
    const auto chromium = testing::findChromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it); skipping the browser test";

    TemporaryFolder folder;
    const std::string socketPath = (folder / "vantor.sock").string();
    testing::ScriptedCompanionServer server(socketPath, &answerVisits);
    const std::string marker = "NORVALE_VANTOR_SOCKET=" + socketPath;
    const std::filesystem::path host = NORVALE_VANTOR_NMH_PATH;
    {
        testing::ChromiumBrowser browser({.chromium = *chromium,
                                          .extension = std::string(NORVALE_TEST_DATA_DIR) + "/extension",
                                          .host = host,
                                          .folder = folder.path(),
                                          .environment = testing::environmentWith(
                                              {{"NORVALE_VANTOR_SOCKET", socketPath},
                                               {"NORVALE_DATA_ROOT", (folder / "data").string()},
                                               {"HOME", (folder / "home").string()}}),
                                          .uid = std::nullopt});
        // Chromium's start, the extension's load and the host's start may take a while on a busy machine.
        ASSERT_TRUE(server.awaitRequests(3, std::chrono::seconds(90))) << browser.output();

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].command, "lumisk_liveness");
        ASSERT_TRUE(requests[0].lumiskLiveness.has_value());
        EXPECT_EQ(requests[0].lumiskLiveness->kind, "hello");
        EXPECT_EQ(requests[0].lumiskLiveness->browser, "Chromium");
        EXPECT_EQ(requests[0].lumiskLiveness->extensionVersion, "1.0");

        EXPECT_EQ(requests[1].command, "web_visit");
        ASSERT_TRUE(requests[1].webVisits.has_value());
        ASSERT_EQ(requests[1].webVisits->size(), 1u);
        EXPECT_EQ(requests[1].webVisits->front().host, "example.com");
        EXPECT_EQ(requests[1].webVisits->front().browser, "chromium");
        EXPECT_EQ(requests[1].webVisits->front().tabId, 1);

        EXPECT_EQ(requests[2].command, "web_verdict_result");
        ASSERT_TRUE(requests[2].webVerdictResult.has_value());
        EXPECT_EQ(requests[2].webVerdictResult->decisionId, "d-chromium-1");
        EXPECT_EQ(requests[2].webVerdictResult->host, "example.com");
        EXPECT_EQ(requests[2].webVerdictResult->outcome, "applied");
        EXPECT_EQ(requests[2].webVerdictResult->browser, "chromium");

        // The host started by this browser runs until the browser goes.
        EXPECT_EQ(testing::runningHosts(host, marker).size(), 1u);
        browser.end();
    }
    EXPECT_TRUE(platform::testing::SpawnedProcess::awaitCondition([&] { return testing::runningHosts(host, marker).empty(); }));
    EXPECT_THAT(testing::runningHosts(host, marker), IsEmpty());
}

}  // namespace
}  // namespace norvale::browser
