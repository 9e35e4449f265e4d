#include "safari_extension/xpc_lumisk_mr_client.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/scripted_service_socket.hpp"

namespace norvale::browser::xpc_lumisk_mr_client_test {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServiceSocket;
using Clock = std::chrono::steady_clock;

// Every completion of one call: how often it ran, and with what.
struct Completions {
    std::mutex mutex;
    std::vector<std::optional<std::string>> values;
    std::promise<void> first;

    LumiskMRClient::Completion callback() {
        return [this](std::optional<std::string> reply) {
            std::lock_guard lock(mutex);
            values.push_back(std::move(reply));
            if (values.size() == 1) first.set_value();
        };
    }
    bool awaitFirst(std::chrono::seconds patience = 20s) { return first.get_future().wait_for(patience) == std::future_status::ready; }
};

class XPCLumiskMRClientTest : public ::testing::Test {
protected:
    std::unique_ptr<XPCLumiskMRClient> client(double timeout) {
        return std::make_unique<XPCLumiskMRClient>(XPCLumiskMRClient::machServiceName, (root / "run").string(), timeout);
    }
    std::string socketPath() const { return contracts::LumiskXPC::socketPath((root / "run").string()); }
    std::unique_ptr<ScriptedServiceSocket> serve(ScriptedServiceSocket::Script script) {
        std::filesystem::create_directories(root / "run");
        return std::make_unique<ScriptedServiceSocket>(socketPath(), std::move(script));
    }

    platform::testing::TemporaryFolder root;
};

TEST_F(XPCLumiskMRClientTest, TheServiceLiesInTheCompanionSocketsFolder) {
    EXPECT_EQ(XPCLumiskMRClient::machServiceName, "com.norvale.vantor.lumisk");
    EXPECT_EQ(client(3.0)->socketPath(), socketPath());
    EXPECT_EQ(XPCLumiskMRClient::runFolder(std::nullopt), "/var/run/norvale");
    EXPECT_EQ(XPCLumiskMRClient::runFolder("/tmp/x/vantor.sock"), "/tmp/x");
}

TEST_F(XPCLumiskMRClientTest, EachWayACallEndsCompletesItOnce) {
    struct Case {
        const char* name;
        std::optional<ScriptedServiceSocket::Action> service;  // none: nothing listens
        double timeout;
        std::optional<std::string> completion;
        bool beforeTheDeadline;
    };
    const std::vector<Case> cases = {
        {"an answer in time", ScriptedServiceSocket::answer(R"({"error":""})"), 30.0, R"({"error":""})", true},
        {"a silent service", ScriptedServiceSocket::holdSilent(), 0.3, std::nullopt, false},
        {"no listener", std::nullopt, 30.0, std::nullopt, true},
        {"the service dies mid-call", ScriptedServiceSocket::closeUnanswered(), 30.0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedServiceSocket> service;
        if (c.service) service = serve([action = *c.service](const std::string&) { return action; });
        auto caller = client(c.timeout);
        Completions completions;
        const auto began = Clock::now();
        caller->send(R"({"command":"web_visit"})", completions.callback());
        ASSERT_TRUE(completions.awaitFirst());
        const auto took = Clock::now() - began;
        caller.reset();  // every call has ended once the client is gone
        service.reset();
        ASSERT_EQ(completions.values.size(), 1u);
        EXPECT_EQ(completions.values[0], c.completion);
        if (c.beforeTheDeadline) {
            EXPECT_LT(took, std::chrono::duration<double>(c.timeout));
        } else {
            EXPECT_GE(took, std::chrono::duration<double>(c.timeout));
        }
    }
}

// A busy service answers at once and closes the connection unread: the call still completes with
// that answer, whether the request went out (a small one) or could not (one larger than the socket
// buffers, whose send fails every time).
TEST_F(XPCLumiskMRClientTest, AnAnswerWrittenBeforeTheServiceClosedUnreadIsTheCallsAnswer) {
    std::filesystem::create_directories(root / "run");
    const std::string busy = R"({"error":"serverBusy"})";
    auto service = ScriptedServiceSocket::refusing(socketPath(), busy);
    for (const std::size_t size : {std::size_t{64}, std::size_t{4} << 20}) {
        SCOPED_TRACE(size);
        auto caller = client(30.0);
        Completions completions;
        caller->send(R"({"command":"web_visit","pad":")" + std::string(size, 'x') + R"("})", completions.callback());
        ASSERT_TRUE(completions.awaitFirst());
        caller.reset();
        EXPECT_EQ(completions.values, (std::vector<std::optional<std::string>>{busy}));
    }
}

TEST_F(XPCLumiskMRClientTest, TheServiceGetsTheRequestAsItIs) {
    std::promise<std::string> received;
    auto service = serve([&](const std::string& request) {
        received.set_value(request);
        return ScriptedServiceSocket::answer("x");
    });
    auto caller = client(30.0);
    Completions completions;
    caller->send(R"({"command":"web_visit","web_visits":[]})", completions.callback());
    ASSERT_TRUE(completions.awaitFirst());
    EXPECT_EQ(received.get_future().get(), R"({"command":"web_visit","web_visits":[]})");
    caller.reset();
    EXPECT_EQ(completions.values, (std::vector<std::optional<std::string>>{"x"}));
}

TEST_F(XPCLumiskMRClientTest, ConcurrentCallsEachCompleteOnceWithTheirOwnAnswer) {
    // Each call's answer is its own request back; every fourth call meets a service that dies.
    auto service = serve([](const std::string& request) {
        if (std::stoi(request.substr(1)) % 4 == 3) return ScriptedServiceSocket::closeUnanswered();
        return ScriptedServiceSocket::answer("answer to " + request);
    });
    auto caller = client(30.0);
    constexpr int calls = 16;
    std::mutex mutex;
    std::map<int, std::vector<std::optional<std::string>>> completed;
    std::vector<std::jthread> senders;
    for (int i = 0; i < calls; ++i) {
        senders.emplace_back([&, i] {
            caller->send("\"" + std::to_string(i) + "\"", [&, i](std::optional<std::string> reply) {
                std::lock_guard lock(mutex);
                completed[i].push_back(std::move(reply));
            });
        });
    }
    senders.clear();
    caller.reset();  // waits for every call
    ASSERT_EQ(completed.size(), static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(completed[i].size(), 1u);
        if (i % 4 == 3) {
            EXPECT_EQ(completed[i][0], std::nullopt);
        } else {
            EXPECT_EQ(completed[i][0], "answer to \"" + std::to_string(i) + "\"");
        }
    }
    EXPECT_EQ(service->requests().size(), static_cast<std::size_t>(calls));
}

}  // namespace
}  // namespace norvale::browser::xpc_lumisk_mr_client_test
