#include "core/companion_socket_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/exchange_thread_pool.hpp"
#include "norvale/contracts/companion_coding.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionSocketTransport;
using platform::UniqueFd;
using TransportFailure = CompanionSocketTransport::Failure;

// What a scripted connection does once it has read the whole request.
enum class Reply { answer, closeSilently, stayQuiet, oversized, garbage };

// A listener that serves every connection on its own thread with one reply, and keeps the request
// lines it read.
class ScriptedServer {
public:
    ScriptedServer(std::string path, Reply reply, std::string answer = {})
        : path_(std::move(path)), reply_(reply), answer_(std::move(answer)) {
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 8) != 0) {
            ADD_FAILURE() << "cannot listen at " << path_;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
            if (!connection) return;
            std::string bytes;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(connection.get(), buffer, sizeof buffer, 0)) > 0;) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(bytes);
            }
            switch (reply_) {
                case Reply::answer: send(connection.get(), answer_ + "\n"); break;
                case Reply::garbage: send(connection.get(), "this is not a response\n"); break;
                case Reply::oversized: send(connection.get(), std::string(CompanionSocketTransport::maxResponseBytes + 70000, 'x')); break;
                case Reply::closeSilently: break;
                case Reply::stayQuiet: {
                    // Holds the connection open until the client gives up and hangs up.
                    pollfd entry{connection.get(), 0, 0};
                    while (::poll(&entry, 1, -1) < 0) {
                    }
                    break;
                }
            }
        }
    }
    static void send(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string path_;
    Reply reply_;
    std::string answer_;
    UniqueFd listener_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::string encodedAnswer(const CompanionPipeResponse& response) {
    return *contracts::CompanionCoding::makeEncoder().encode(response);
}

// Runs the main thread's event loop until `done` is set (or a generous bound passes, to fail
// instead of hanging).
void runUntil(const std::atomic<bool>& done) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    tick.start(1);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Calls `start` with a receiver living on the main thread and waits for its completion there.
CompanionClientResult await(const std::function<void(QObject*, CompanionSocketClient::Completion)>& start) {
    testing::qtApplication();
    QObject receiver;
    std::atomic<bool> done = false;
    CompanionClientResult result = std::unexpected(CompanionSocketClientError::sendFailed());
    start(&receiver, [&](CompanionClientResult got) {
        EXPECT_EQ(QThread::currentThread(), receiver.thread()) << "the result must come back on the receiver's thread";
        result = std::move(got);
        done = true;
    });
    runUntil(done);
    EXPECT_TRUE(done) << "no result arrived";
    return result;
}

class CompanionSocketClientTest : public ::testing::Test {
protected:
    std::string socketPath() const { return (folder_ / "vantor.sock").string(); }

    // The real transport, with the time-out the client chose recorded and the wait itself cut to
    // `actualTimeout` so a silent daemon costs no real seconds.
    CompanionExchangeFunction recordingExchange(double actualTimeout = 5.0) {
        return [this, actualTimeout](const CompanionSocketTransport& transport, const CompanionPipeRequest& request) {
            {
                std::lock_guard lock(mutex_);
                timeouts_.push_back(transport.timeout);
                onPoolThread_ = QThread::currentThread() != testing::qtApplication().thread();
            }
            CompanionSocketTransport shortened = transport;
            shortened.timeout = actualTimeout;
            return shortened.send(request);
        };
    }
    std::vector<double> timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

    platform::testing::TemporaryFolder folder_;
    mutable std::mutex mutex_;
    std::vector<double> timeouts_;
    bool onPoolThread_ = false;
};

TEST_F(CompanionSocketClientTest, EachOperationSendsItsRequestWithItsTimeOut) {
    CompanionPipeResponse answer;
    answer.controlResult = contracts::CompanionControlResult{};
    const ScriptedServer server(socketPath(), Reply::answer, encodedAnswer(answer));
    const CompanionSocketClient client(socketPath(), nullptr, recordingExchange());
    using Start = std::function<void(QObject*, CompanionSocketClient::Completion)>;

    const struct {
        const char* name;
        Start start;
        std::string request;
        double timeout;
    } cases[] = {
        {"poll with neither value",
         [&](QObject* r, auto done) { client.poll(std::nullopt, std::nullopt, r, done); },
         R"({"command":"poll","tracking_key":"","action":"","executable_path":""})", 10},
        {"poll with both values",
         [&](QObject* r, auto done) { client.poll(4242, 12.5, r, done); },
         R"({"command":"poll","tracking_key":"","action":"","executable_path":"","foreground_process_id":4242,"idle_seconds":12.5})",
         10},
        {"control", [&](QObject* r, auto done) { client.sendControl("kill", "app:com.example.game", r, done); },
         R"({"command":"control","tracking_key":"app:com.example.game","action":"kill","executable_path":""})", 60},
        {"path permission",
         [&](QObject* r, auto done) { client.sendPathPermissionRequest("path:/home/kid/run.sh", "/home/kid/run.sh", r, done); },
         R"({"command":"control","tracking_key":"path:/home/kid/run.sh","action":"request_permission","executable_path":"/home/kid/run.sh"})",
         10},
        {"screen time",
         [&](QObject* r, auto done) { client.sendScreenTimeRequest("screen:device", 15, "9f0c1b9e-1d2a-4c3b-8e5f-0a1b2c3d4e5f", r, done); },
         R"({"command":"request_screen_time","tracking_key":"screen:device","action":"","executable_path":"","requested_minutes":15,"client_request_id":"9f0c1b9e-1d2a-4c3b-8e5f-0a1b2c3d4e5f"})",
         60},
        {"guidance answer",
         [&](QObject* r, auto done) { client.sendGuidanceResponse("msg-7", "On my way", "responded", r, done); },
         R"({"command":"guidance_response","tracking_key":"","action":"","executable_path":"","guidance_response":{"message_id":"msg-7","selected_response":"On my way","action":"responded"}})",
         125},
        {"device lock debug with counts",
         [&](QObject* r, auto done) { client.sendDeviceLockDebug("start", 90, 2, r, done); },
         R"({"command":"device_lock_debug","tracking_key":"","action":"start","executable_path":"","remaining_seconds":90,"unlock_count":2})",
         10},
        {"device lock debug without counts",
         [&](QObject* r, auto done) { client.sendDeviceLockDebug("clear", std::nullopt, std::nullopt, r, done); },
         R"({"command":"device_lock_debug","tracking_key":"","action":"clear","executable_path":""})", 10},
        {"session lock edge",
         [&](QObject* r, auto done) {
             const contracts::CompanionSessionLockEdge edge{
                 .edge = "locked",
                 .observedUtc = contracts::Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14)) +
                                std::chrono::hours(5) + std::chrono::milliseconds(250)};
             client.sendSessionLockEdge(edge, r, done);
         },
         R"({"command":"session_lock_edge","tracking_key":"","action":"","executable_path":"","session_lock_edge":{"edge":"locked","observed_utc":"2026-12-14T05:00:00.250Z"}})",
         10},
        {"any request with its own time-out",
         [&](QObject* r, auto done) {
             CompanionPipeRequest request;
             request.command = "notification_debug";
             request.appName = "Chess";
             client.send(request, 33, r, done);
         },
         R"({"command":"notification_debug","tracking_key":"","action":"","executable_path":"","app_name":"Chess"})", 33},
    };

    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = await(c.start);
        ASSERT_TRUE(result.has_value()) << errorDescription(result.error());
        EXPECT_EQ(encodedAnswer(*result), encodedAnswer(answer));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), index + 1);
        // One JSON document and one newline; which order the keys come in is the coding's business.
        const std::string& sent = requests.back();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.find('\n'), sent.size() - 1);
        EXPECT_EQ(nlohmann::json::parse(sent), nlohmann::json::parse(c.request));
        ASSERT_EQ(timeouts().size(), index + 1);
        EXPECT_EQ(timeouts().back(), c.timeout);
        EXPECT_TRUE(onPoolThread_) << "the exchange must not run on the main thread";
        ++index;
    }
}

TEST_F(CompanionSocketClientTest, TimeOutOfAnyRequestIsTenByDefaultAndAtLeastOneSecond) {
    const struct {
        std::optional<int> given;
        double expected;
        const char* text;
    } cases[] = {
        {std::nullopt, 10.0, "Companion socket did not answer within 10s."},
        {0, 1.0, "Companion socket did not answer within 1s."},
        {-30, 1.0, "Companion socket did not answer within 1s."},
        {1, 1.0, "Companion socket did not answer within 1s."},
        {45, 45.0, "Companion socket did not answer within 45s."},
    };
    const ScriptedServer silent(socketPath(), Reply::stayQuiet);
    const CompanionSocketClient client(socketPath(), nullptr, recordingExchange(0.05));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CompanionPipeRequest request;
        request.command = "poll";
        const auto result = client.sendSync(request, c.given);
        EXPECT_EQ(CompanionSocketClient::effectiveTimeout(c.given), c.expected);
        EXPECT_EQ(timeouts().back(), c.expected);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(errorDescription(result.error()), c.text);
    }
}

TEST_F(CompanionSocketClientTest, DaemonFailuresBecomeTheAgentsErrors) {
    const std::string path = socketPath();
    const struct {
        const char* name;
        std::optional<Reply> reply;  // none: nobody listens
        std::string text;
    } cases[] = {
        {"nobody listening", std::nullopt, "Could not connect to companion socket at " + path + "."},
        {"closed without a line", Reply::closeSilently, "Companion socket closed without a response."},
        {"line past the size cap", Reply::oversized, "Failed to decode companion response: response too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScriptedServer> server;
        if (c.reply) server.emplace(path, *c.reply);
        const CompanionSocketClient client(path);
        const auto result = await([&](QObject* r, auto done) { client.poll(std::nullopt, std::nullopt, r, done); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(errorDescription(result.error()), c.text);
        server.reset();
        ::unlink(path.c_str());
    }
}

TEST_F(CompanionSocketClientTest, AnAnswerThatDoesNotDecodeIsDecodeFailedWithTheDecodersDetail) {
    const ScriptedServer server(socketPath(), Reply::garbage);
    const auto result = CompanionSocketClient(socketPath()).sendSync(CompanionPipeRequest{.command = "poll"}, std::nullopt);
    ASSERT_FALSE(result.has_value());
    const auto* error = std::get_if<CompanionSocketClientError>(&result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, CompanionSocketClientError::Kind::decodeFailed);
    EXPECT_FALSE(error->text.empty());
    EXPECT_EQ(error->localizedDescription(), "Failed to decode companion response: " + error->text);
}

TEST_F(CompanionSocketClientTest, EveryTransportFailureMapsToItsClientError) {
    const struct {
        TransportFailure failure;
        CompanionSocketClientError expected;
        const char* text;
    } cases[] = {
        {TransportFailure::connectFailed("/run/x.sock"), CompanionSocketClientError::connectFailed("/run/x.sock"),
         "Could not connect to companion socket at /run/x.sock."},
        {TransportFailure::timedOut(0.25), CompanionSocketClientError::receiveTimedOut(60),
         "Companion socket did not answer within 60s."},
        {TransportFailure::decodeFailed("missing key service_name"),
         CompanionSocketClientError::decodeFailed("missing key service_name"),
         "Failed to decode companion response: missing key service_name"},
        {TransportFailure::sendFailed(), CompanionSocketClientError::sendFailed(), "Failed to send companion request."},
        {TransportFailure::emptyResponse(), CompanionSocketClientError::emptyResponse(),
         "Companion socket closed without a response."},
        {TransportFailure::responseTooLarge(), CompanionSocketClientError::decodeFailed("response too large"),
         "Failed to decode companion response: response too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CompanionSocketClient client("/run/x.sock", nullptr, [&](const auto&, const auto&) {
            return std::expected<CompanionPipeResponse, CompanionSocketTransport::SendError>(std::unexpected(c.failure));
        });
        // The time-out in the text is the client's own, not what the transport reports.
        const auto result = client.sendSync(CompanionPipeRequest{.command = "control"}, 60);
        ASSERT_FALSE(result.has_value());
        const auto* error = std::get_if<CompanionSocketClientError>(&result.error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(*error, c.expected);
        EXPECT_EQ(errorDescription(result.error()), c.text);
    }
}

TEST_F(CompanionSocketClientTest, AnAnswerCarryingAnErrorIsReturnedNotFailed) {
    CompanionPipeResponse answer;
    answer.error = "unknown command: dance";
    const ScriptedServer server(socketPath(), Reply::answer, encodedAnswer(answer));
    CompanionPipeRequest request;
    request.command = "dance";
    const CompanionSocketClient client(socketPath());
    const auto result = await([&](QObject* r, auto done) { client.send(request, std::nullopt, r, done); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, "unknown command: dance");
}

TEST_F(CompanionSocketClientTest, ARequestThatCannotBeEncodedFailsWithTheEncodersError) {
    const ScriptedServer server(socketPath(), Reply::answer, encodedAnswer(CompanionPipeResponse{}));
    const auto result = CompanionSocketClient(socketPath()).sendSync(
        CompanionPipeRequest{.command = "poll", .idleSeconds = std::nan("")}, std::nullopt);
    ASSERT_FALSE(result.has_value());
    const auto* error = std::get_if<contracts::coding::CodingError>(&result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, contracts::coding::CodingErrorKind::invalidValue);
    EXPECT_TRUE(server.requests().empty()) << "nothing may be sent when the request cannot be written";
}

TEST_F(CompanionSocketClientTest, ALongExchangeDoesNotHoldUpTheOthers) {
    // The pool is the agent's own and several exchanges fit at once, so a guidance answer that
    // waits for the daemon leaves room for the polls.
    EXPECT_NE(&exchangeThreadPool(), QThreadPool::globalInstance());
    EXPECT_GE(exchangeThreadPool().maxThreadCount(), 4);

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    const CompanionSocketClient client("/unused.sock", nullptr, [&](const auto&, const CompanionPipeRequest& request) {
        if (request.command == "guidance_response") {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        }
        return std::expected<CompanionPipeResponse, CompanionSocketTransport::SendError>(CompanionPipeResponse{});
    });
    testing::qtApplication();
    QObject receiver;
    std::atomic<bool> guidanceDone = false;
    client.sendGuidanceResponse("m", "", "dismissed", &receiver, [&](auto) { guidanceDone = true; });
    for (int poll = 0; poll < 3; ++poll) {
        const auto result = await([&](QObject* r, auto done) { client.poll(std::nullopt, std::nullopt, r, done); });
        EXPECT_TRUE(result.has_value());
    }
    EXPECT_FALSE(guidanceDone);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    runUntil(guidanceDone);
    EXPECT_TRUE(guidanceDone);
}

TEST_F(CompanionSocketClientTest, AReceiverGoneBeforeTheAnswerIsNeverCalled) {
    testing::qtApplication();
    std::atomic<bool> exchanged = false;
    std::atomic<bool> called = false;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    const CompanionSocketClient client("/unused.sock", nullptr, [&](const auto&, const auto&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        exchanged = true;
        return std::expected<CompanionPipeResponse, CompanionSocketTransport::SendError>(CompanionPipeResponse{});
    });
    {
        QObject receiver;
        client.poll(std::nullopt, std::nullopt, &receiver, [&](auto) { called = true; });
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    runUntil(exchanged);
    // Let any wrongly posted delivery run.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(exchanged);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace norvale::agent
