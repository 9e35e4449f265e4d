#include "norvale/contracts/companion_socket_transport.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::contracts {

// Shows failures by their description in test output.
void PrintTo(const CompanionSocketTransport::Failure& failure, std::ostream* out) {
    *out << failure.errorDescription();
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Failure = CompanionSocketTransport::Failure;
using platform::UniqueFd;

// Server-side helpers for the scripts.
std::string readUntilEnd(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the client has gone: nothing more to do
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns once the client has closed its whole connection, not only its writing side.
void waitForHangUp(int fd) {
    pollfd entry{fd, 0, 0};
    while (::poll(&entry, 1, -1) < 0) {
    }
}

// Returns once request bytes are waiting, without reading them.
void waitForRequest(int fd) {
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0) {
    }
}

// A listener on `path` that runs `script` on the first connection it accepts, on its own thread.
class ScriptedServer {
public:
    ScriptedServer(const std::string& path, std::function<void(int)> script, int backlog = 4) {
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), backlog) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
            return;
        }
        if (!script) return;  // listen only, never accept
        thread_ = std::thread([this, script = std::move(script)] {
            UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
            if (connection) script(connection.get());
        });
    }
    ~ScriptedServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept that no client will answer
        if (thread_.joinable()) thread_.join();
    }
    int listener() const { return listener_.get(); }

private:
    UniqueFd listener_;
    std::thread thread_;
};

class CompanionSocketTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/norvale-companion-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/vantor.sock";
    }
    void TearDown() override {
        for (const auto& path : created_) ::unlink(path.c_str());
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    // A socket path inside the test folder that is exactly `length` bytes long.
    std::string pathOfLength(std::size_t length) {
        std::string path = dir_ + "/";
        path.append(length - path.size(), 'p');
        created_.push_back(path);
        return path;
    }
    CompanionSocketTransport transport(double timeout = 2.0) const { return {path_, timeout}; }

    std::string dir_;
    std::string path_;
    std::vector<std::string> created_;
};

TEST_F(CompanionSocketTransportTest, SendsOneLineClosesItsSideAndReturnsTheFirstLineOnly) {
    std::string received;
    {
        ScriptedServer server(path_, [&](int fd) {
            received = readUntilEnd(fd);  // ends only when the client shuts its writing side
            writeAll(fd, "{\"answer\":1}\nbytes after the newline");
        });
        const auto line = transport().exchange(R"({"command":"poll"})");
        ASSERT_TRUE(line.has_value()) << line.error().errorDescription();
        EXPECT_EQ(*line, R"({"answer":1})");
    }
    EXPECT_EQ(received, "{\"command\":\"poll\"}\n");
}

TEST_F(CompanionSocketTransportTest, SilentServerTimesOutAtTheDeadline) {
    ScriptedServer server(path_, [](int fd) { readUntilEnd(fd); waitForHangUp(fd); });
    const auto start = Clock::now();
    const auto line = transport(0.25).exchange("{}");
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), Failure::timedOut(0.25));
    EXPECT_EQ(line.error().errorDescription(), "companion socket gave no answer within 0.25s");
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 1s);
}

TEST_F(CompanionSocketTransportTest, FullBacklogTimesOutInsteadOfHanging) {
    ScriptedServer server(path_, nullptr, /*backlog=*/0);
    UniqueFd queued(::socket(AF_UNIX, SOCK_STREAM, 0));  // takes the only place in the queue
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    ASSERT_EQ(::connect(queued.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto start = Clock::now();
    const auto line = transport(0.25).exchange("{}");
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), Failure::timedOut(0.25));
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 1s);
}

TEST_F(CompanionSocketTransportTest, ConnectionClosedBeforeANewlineIsNoAnswer) {
    const std::function<void(int)> scripts[] = {
        [](int fd) { waitForRequest(fd); },                    // closes without reading
        [](int fd) { readUntilEnd(fd); },                      // reads, then closes without writing
        [](int fd) { readUntilEnd(fd); writeAll(fd, "{\"service_name\":\"x\"}"); },  // no newline
    };
    for (const auto& script : scripts) {
        ::unlink(path_.c_str());
        ScriptedServer server(path_, script);
        const auto line = transport().exchange(R"({"command":"poll"})");
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error(), Failure::emptyResponse());
        EXPECT_EQ(line.error().errorDescription(), "companion socket closed without a response");
    }
}

// A server that refuses a connection answers at once and closes it without reading the request,
// so the client's send may fail after the answer has arrived: the client still reports the answer,
// however the close and its send interleave. A request larger than the socket can buffer never goes
// out whole before such a close, so its send fails every time.
TEST_F(CompanionSocketTransportTest, AnAnswerWrittenBeforeTheCloseIsReportedWhetherOrNotTheRequestWentOut) {
    const std::string busy =
        R"({"service_name":"Norvale.Vantor.MR","service_status":"Running","generated_at_utc":"2025-03-01T10:15:30Z",)"
        R"("statuses":[],"notifications":[],"watched_apps":[],"path_permission_requests":[],)"
        R"("unknown_app_candidates":[],"error":"serverBusy"})" "\n";
    const CompanionPipeRequest small{.command = "poll"};
    const CompanionPipeRequest large{.command = "poll", .trackingKey = std::string(4 << 20, 'k')};
    const struct {
        const char* name;
        std::function<void(int)> script;
        const CompanionPipeRequest& request;
        std::optional<Failure> failure;  // none: the answer is "serverBusy"
    } cases[] = {
        {"answered, closed unread: the send fails", [&](int fd) { writeAll(fd, busy); }, large, std::nullopt},
        {"some of the request read, answered, closed: the send fails",
         [&](int fd) {
             char some[4096];
             (void)::recv(fd, some, sizeof some, 0);
             writeAll(fd, busy);
         },
         large, std::nullopt},
        {"the request in, answered, closed unread: the send went through",
         [&](int fd) {
             waitForRequest(fd);
             writeAll(fd, busy);
         },
         small, std::nullopt},
        {"answered, closed unread, racing the send", [&](int fd) { writeAll(fd, busy); }, small, std::nullopt},
        {"closed without an answer: the send fails", [](int) {}, large, Failure::sendFailed()},
    };
    for (const auto& c : cases) {
        ::unlink(path_.c_str());
        ScriptedServer server(path_, c.script);
        const auto response = transport().send(c.request);
        if (c.failure) {
            ASSERT_FALSE(response.has_value()) << c.name;
            ASSERT_TRUE(std::holds_alternative<Failure>(response.error())) << c.name;
            EXPECT_EQ(std::get<Failure>(response.error()), *c.failure) << c.name;
        } else {
            ASSERT_TRUE(response.has_value()) << c.name << ": " << errorDescription(response.error());
            EXPECT_EQ(response->error, "serverBusy") << c.name;
        }
    }
}

TEST_F(CompanionSocketTransportTest, ResponseIsCappedOnlyWhileNoNewlineHasArrived) {
    {
        ScriptedServer server(path_, [](int fd) {
            readUntilEnd(fd);
            writeAll(fd, std::string(CompanionSocketTransport::maxResponseBytes + 1, 'x'));
            waitForHangUp(fd);
        });
        const auto line = transport().exchange("{}");
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error(), Failure::responseTooLarge());
        EXPECT_EQ(line.error().errorDescription(), "companion response exceeded the size cap");
    }
    ::unlink(path_.c_str());
    {
        ScriptedServer server(path_, [](int fd) {
            readUntilEnd(fd);
            writeAll(fd, std::string(CompanionSocketTransport::maxResponseBytes, 'x') + "\n");
        });
        const auto line = transport().exchange("{}");
        ASSERT_TRUE(line.has_value()) << line.error().errorDescription();
        EXPECT_EQ(line->size(), CompanionSocketTransport::maxResponseBytes);
    }
}

TEST_F(CompanionSocketTransportTest, PathsUpTo103BytesAreTried) {
    const std::string longest = pathOfLength(103);
    ScriptedServer server(longest, [](int fd) { readUntilEnd(fd); writeAll(fd, "ok\n"); });
    EXPECT_EQ(CompanionSocketTransport({longest, 2.0}).exchange("{}"), "ok");

    // Linux could reach this one, but the limit is kept: no attempt is made.
    const std::string tooLong = pathOfLength(104);
    ScriptedServer unreached(tooLong, [](int fd) { writeAll(fd, "ok\n"); });
    const auto line = CompanionSocketTransport({tooLong, 2.0}).exchange("{}");
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), Failure::connectFailed(tooLong));
}

TEST_F(CompanionSocketTransportTest, NothingListeningIsConnectFailedEvenWithNoTimeLeft) {
    for (double timeout : {2.0, 0.0, -1.0}) {
        const auto line = transport(timeout).exchange("{}");
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error(), Failure::connectFailed(path_));
    }
}

TEST_F(CompanionSocketTransportTest, NoTimeLeftConnectsThenTimesOutBeforeWriting) {
    std::string received = "not read";
    {
        ScriptedServer server(path_, [&](int fd) { received = readUntilEnd(fd); });
        const auto line = transport(0.0).exchange("{}");
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error(), Failure::timedOut(0.0));
    }
    EXPECT_EQ(received, "");
}

TEST_F(CompanionSocketTransportTest, SendDecodesTheResponseOrReportsWhyNot) {
    const std::string valid =
        R"({"service_name":"Norvale.Vantor.MR","service_status":"Running","generated_at_utc":"2025-03-01T10:15:30Z",)"
        R"("statuses":[],"notifications":[],"watched_apps":[],"path_permission_requests":[],)"
        R"("unknown_app_candidates":[],"error":"refused"})";
    const struct {
        std::string reply;
        const char* expectedDescription;  // empty: the response decodes
    } cases[] = {
        {valid + "\n", ""},
        {"\n", "failed to decode companion response: the text is not valid JSON: "},
        {R"({"service_name":"x"})" "\n",
         "failed to decode companion response: required key \"service_status\" is missing"},
    };
    for (const auto& c : cases) {
        ::unlink(path_.c_str());
        ScriptedServer server(path_, [&](int fd) { readUntilEnd(fd); writeAll(fd, c.reply); });
        const auto response = transport().send(CompanionPipeRequest{.command = "poll"});
        if (std::string_view(c.expectedDescription).empty()) {
            ASSERT_TRUE(response.has_value()) << errorDescription(response.error());
            EXPECT_EQ(response->error, "refused");
        } else {
            ASSERT_FALSE(response.has_value());
            ASSERT_TRUE(std::holds_alternative<Failure>(response.error()));
            EXPECT_EQ(std::get<Failure>(response.error()).kind, Failure::Kind::decodeFailed);
            EXPECT_TRUE(errorDescription(response.error()).starts_with(c.expectedDescription))
                << errorDescription(response.error());
        }
    }
}

TEST_F(CompanionSocketTransportTest, UnwritableRequestFailsBeforeConnecting) {
    const auto response =
        transport().send(CompanionPipeRequest{.command = "poll",
                                              .idleSeconds = std::numeric_limits<double>::infinity()});
    ASSERT_FALSE(response.has_value());
    ASSERT_TRUE(std::holds_alternative<coding::CodingError>(response.error()));
    EXPECT_EQ(std::get<coding::CodingError>(response.error()).code(), "invalid_value");
}

TEST(CompanionSocketTransportFailure, DescriptionsAndEquality) {
    const struct {
        Failure failure;
        const char* description;
    } cases[] = {
        {Failure::connectFailed("/var/run/norvale/vantor.sock"),
         "could not connect to companion socket at /var/run/norvale/vantor.sock"},
        {Failure::timedOut(3), "companion socket gave no answer within 3.0s"},
        {Failure::timedOut(10), "companion socket gave no answer within 10.0s"},
        {Failure::timedOut(0.5), "companion socket gave no answer within 0.5s"},
        {Failure::timedOut(0.1), "companion socket gave no answer within 0.1s"},
        {Failure::decodeFailed("bad"), "failed to decode companion response: bad"},
        {Failure::sendFailed(), "failed to send companion request"},
        {Failure::emptyResponse(), "companion socket closed without a response"},
        {Failure::responseTooLarge(), "companion response exceeded the size cap"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.errorDescription(), c.description);

    EXPECT_EQ(Failure::timedOut(3), Failure::timedOut(3.0));
    EXPECT_NE(Failure::timedOut(3), Failure::timedOut(4));
    EXPECT_NE(Failure::connectFailed("/a"), Failure::connectFailed("/b"));
    EXPECT_NE(Failure::sendFailed(), Failure::emptyResponse());
}

}  // namespace
}  // namespace norvale::contracts
