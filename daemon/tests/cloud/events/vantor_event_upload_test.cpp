// The event upload against the fake cloud service on 127.0.0.1: the wire form, batching, and what
// each answer or failure does to the outbox, the flushed records and the result.
#include "cloud/events/vantor_event_upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/connection/api_base_path.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "vantor_event_endpoints.hpp"
#include "../../support/temporary_directory.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using fake_cloud::Behaviour;
using fake_cloud::FakeCloudService;
using fake_cloud::VantorEventEndpoints;
using Json = nlohmann::json;

const contracts::Timestamp kUploadStart = contracts::Timestamp{sys_days(year{2026} / 6 / 2)} + hours(7);

// Keeps the flushed records and, with each, how many events the outbox held when it was written.
class FlushedSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    void writeVantorEventsFlushed(const VantorEventsFlushedRecord& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
        queuedWhenWritten.push_back(outbox ? outbox->pendingEvents().size() : 0);
        droppedWhenWritten.push_back(outbox ? outbox->pendingDroppedCount() : 0);
    }
    std::mutex mutex;
    VantorEventOutbox* outbox = nullptr;
    std::vector<VantorEventsFlushedRecord> records;
    std::vector<std::size_t> queuedWhenWritten;
    std::vector<std::int64_t> droppedWhenWritten;
};

class FixedSessions final : public VantorEventUpload::SessionSource {
public:
    std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> storedSession(std::stop_token) override {
        ++lookups;
        return answer;
    }
    std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> answer =
        RemoteSyncClient::Session{.deviceId = "dev 1/a", .accessToken = "access-1", .refreshToken = "", .accessTokenExpiresAtUtc = {}};
    int lookups = 0;
};

struct UploadHarness {
    explicit UploadHarness(bool enabled = true, bool withBaseUrl = true, std::int64_t maxEvents = 2000) {
        cloud.acceptToken("access-1");
        outbox = std::make_unique<VantorEventOutbox>(root / "outbox.json", nullptr, maxEvents, 3600, clock, &logSink);
        sink.outbox = outbox.get();
        RemoteSyncClient::Dependencies d;
        d.options.enabled = enabled;
        d.options.baseUrl = withBaseUrl ? cloud.origin() : "";
        d.http = &http;
        d.diagnostics = &sink;
        d.apiVersionGate = &gate;
        d.tokenExchangeGate = &exchanges;
        d.userAgent = "norvale-test";
        client = std::make_unique<RemoteSyncClient>(d);
        upload = std::make_unique<VantorEventUpload>(*client, outbox.get(), sessions);
    }

    void record(int count) {
        for (int i = 0; i < count; ++i) outbox->record("time_warning", "1001", clock.now(), {{"remaining_seconds", i}});
    }

    // The events of every batch that reached the service, as ids.
    std::vector<std::vector<std::string>> sentIds() const {
        std::vector<std::vector<std::string>> sent;
        for (const auto& request : cloud.requests()) {
            auto& ids = sent.emplace_back();
            const auto body = Json::parse(request.body);
            for (const auto& event : body["events"]) ids.push_back(event["event_id"]);
        }
        return sent;
    }

    FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock{kUploadStart};
    platform::CapturingLogSink logSink;
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    FlushedSink sink;
    FixedSessions sessions;
    std::unique_ptr<VantorEventOutbox> outbox;
    std::unique_ptr<RemoteSyncClient> client;
    std::unique_ptr<VantorEventUpload> upload;
};

TEST(VantorEventUpload, SendsTheQueueInBatchesOfTwoHundredInTheServicesForm) {
    UploadHarness h;
    VantorEventEndpoints endpoint(h.cloud);
    const auto cause = h.outbox->record("screen_time_ran_out", "1001", kUploadStart - seconds(5), {{"tracking_key", "screen:device"}});
    h.outbox->record("screen_locked", "1001", kUploadStart, {{"remaining_seconds", 0}}, cause);
    h.record(448);
    const auto queued = h.outbox->pendingEvents();

    ASSERT_TRUE(h.upload->upload());

    const auto batches = endpoint.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].deviceId, "dev%201%2Fa") << "the device id is one path segment";
    std::vector<std::string> sent;
    for (const auto& batch : batches) {
        EXPECT_EQ(batch.body["schema_version"], 1);
        EXPECT_EQ(batch.body["dropped_count"], 0);
        for (const auto& event : batch.body["events"]) sent.push_back(event["event_id"]);
    }
    EXPECT_EQ(batches[0].body["events"].size(), 200u);
    EXPECT_EQ(batches[2].body["events"].size(), 50u);
    ASSERT_EQ(sent.size(), queued.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], queued[i].eventId) << "oldest first";

    EXPECT_EQ(batches[0].body["events"][0],
              (Json{{"event_id", cause}, {"kind", "screen_time_ran_out"}, {"occurred_at", "2026-06-02T06:59:55Z"},
                    {"device_sequence", queued[0].deviceSequence}, {"platform_account_id", "1001"},
                    {"details", {{"tracking_key", "screen:device"}}}}))
        << "no cause_event_id key without a cause";
    EXPECT_EQ(batches[0].body["events"][1]["cause_event_id"], cause);
    EXPECT_EQ(batches[0].body["events"][1]["details"], (Json{{"remaining_seconds", 0}}));

    EXPECT_TRUE(h.outbox->pendingEvents().empty());
    ASSERT_EQ(h.sink.records.size(), 3u);
    EXPECT_EQ(h.sink.records[0], (VantorEventsFlushedRecord{200, 200, 0, 0, 200, "accepted", queued[0].deviceSequence,
                                                            queued[199].deviceSequence}));
    EXPECT_EQ(h.sink.records[2].sent, 50);
    EXPECT_EQ(h.sink.records[2].lastDeviceSequence, queued.back().deviceSequence);
    EXPECT_THAT(h.sink.queuedWhenWritten, ::testing::ElementsAre(250u, 50u, 0u)) << "the outbox changed first";
    EXPECT_EQ(h.sessions.lookups, 1) << "one session for every batch of a call";
}

TEST(VantorEventUpload, OneCallSendsAtMostTenBatches) {
    UploadHarness h(true, true, 3000);
    VantorEventEndpoints endpoint(h.cloud);
    h.record(2100);
    ASSERT_TRUE(h.upload->upload());
    EXPECT_EQ(endpoint.batches().size(), 10u);
    EXPECT_EQ(h.outbox->pendingEvents().size(), 100u) << "the rest waits for the next call";
    ASSERT_TRUE(h.upload->upload());
    EXPECT_EQ(endpoint.batches().size(), 11u);
    EXPECT_TRUE(h.outbox->pendingEvents().empty());
}

TEST(VantorEventUpload, EachAnswerDecidesWhatLeavesTheOutbox) {
    const std::optional<long> noStatus;
    const struct {
        std::string name;
        Behaviour answer;
        std::string outcome;
        std::optional<long> status;
        std::optional<std::int64_t> accepted;  // and duplicates: the counts read from the answer
        bool leaves;                            // the batch leaves the outbox
        std::int64_t droppedAfter;              // 7 when the batch was taken, 2 more meanwhile
        std::string error;                      // empty: the call succeeds
    } cases[] = {
        {"200 with counts", Behaviour::json(200, R"({"accepted":3,"duplicates":2,"extra":true})"), "accepted", 200, 3, true, 2, ""},
        {"204 without a body", Behaviour::json(204, ""), "accepted", 204, std::nullopt, true, 2, ""},
        {"200 with unreadable counts", Behaviour::json(200, R"({"accepted":"3"})"), "accepted", 200, std::nullopt, true, 2, ""},
        {"400 refusal", Behaviour::json(400, R"({"error":"invalid_event"})"), "refused", 400, std::nullopt, true, 9, ""},
        {"400 unsupported API version", Behaviour::json(400, R"({"error":"unsupported_api_version"})"), "kept_for_retry",
         400, std::nullopt, false, 9, "Remote sync HTTP 400: vantor events upload failed"},
        {"500", Behaviour::json(500, ""), "kept_for_retry", 500, std::nullopt, false, 9,
         "Remote sync HTTP 500: vantor events upload failed"},
        {"429", Behaviour::json(429, R"({"error":"slow_down"})"), "kept_for_retry", 429, std::nullopt, false, 9,
         "Remote sync HTTP 429: vantor events upload failed"},
        {"connection dropped", Behaviour::dropping(), "kept_for_retry", noStatus, std::nullopt, false, 9, "any"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHarness h(true, true, 5);
        h.record(12);  // 7 dropped for room
        const auto queued = h.outbox->pendingEvents();
        ASSERT_EQ(h.outbox->pendingDroppedCount(), 7);
        // While the first request is out, two more events push two more out of the queue; a batch
        // that leaves is followed by one with those two, which the service takes.
        bool first = true;
        h.cloud.route("POST", std::string(VantorEventEndpoints::pattern), [&](const fake_cloud::RecordedRequest&) {
            if (!std::exchange(first, false)) return Behaviour::json(200, R"({"accepted":2,"duplicates":0})");
            h.record(2);
            return c.answer;
        });

        const auto result = h.upload->upload();

        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            if (c.error != "any") {
                EXPECT_EQ(message(result.error()), c.error);
            }
        }
        ASSERT_EQ(h.sink.records.size(), c.leaves ? 2u : 1u) << "a batch kept for retry ends the call";
        const auto& record = h.sink.records[0];
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.httpStatus, c.status);
        EXPECT_EQ(record.accepted, c.accepted);
        EXPECT_EQ(record.duplicates, c.accepted ? std::optional<std::int64_t>(2) : std::nullopt);
        EXPECT_EQ(record.sent, 5);
        EXPECT_EQ(record.droppedCount, 7) << "the count as sent";
        EXPECT_EQ(record.firstDeviceSequence, queued.front().deviceSequence);
        EXPECT_EQ(record.lastDeviceSequence, queued.back().deviceSequence);

        // Of the five sent, two were pushed out meanwhile; the two new ones are left when the batch
        // left, all five when it stays.
        EXPECT_EQ(h.sink.queuedWhenWritten[0], c.leaves ? 2u : 5u) << "the outbox changed before the record";
        EXPECT_EQ(h.sink.droppedWhenWritten[0], c.droppedAfter);
        EXPECT_EQ(h.outbox->pendingEvents().size(), c.leaves ? 0u : 5u);
    }
}

TEST(VantorEventUpload, AFailedBatchIsSentAgainWithTheSameEventsWhileEarlierOnesStayTaken) {
    UploadHarness h;
    VantorEventEndpoints endpoint(h.cloud);
    h.record(450);
    const auto queued = h.outbox->pendingEvents();
    endpoint.answerNext(std::nullopt);
    endpoint.answerNext(Behaviour::json(500, ""));

    const auto failed = h.upload->upload();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(std::get<RemoteSyncError>(failed.error()),
              RemoteSyncError::httpStatus(500, "vantor events upload failed"));
    EXPECT_EQ(h.outbox->pendingEvents().size(), 250u);

    ASSERT_TRUE(h.upload->upload());
    const auto sent = h.sentIds();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], sent[1]) << "the kept batch goes again, the same ids";
    const auto retried = Json::parse(h.cloud.requests()[2].body)["events"];
    EXPECT_EQ(retried[0]["device_sequence"], queued[200].deviceSequence);
    EXPECT_EQ(retried[199]["device_sequence"], queued[399].deviceSequence);
    EXPECT_TRUE(h.outbox->pendingEvents().empty());
    EXPECT_THAT(endpoint.batches(), ::testing::SizeIs(4));
    ASSERT_EQ(h.sink.records.size(), 4u);
    EXPECT_EQ(h.sink.records[1], (VantorEventsFlushedRecord{200, std::nullopt, std::nullopt, 0, 500, "kept_for_retry",
                                                            queued[200].deviceSequence, queued[399].deviceSequence}));
    EXPECT_EQ(h.sink.records[2].accepted, 0) << "the service saw these ids before";
    EXPECT_EQ(h.sink.records[2].duplicates, 200);
    EXPECT_EQ(h.sink.records[3].accepted, 50);
}

TEST(VantorEventUpload, NothingIsSentWithoutSettingsEventsOrASession) {
    const RemoteExchangeError lookupFailed = platform::HttpError{"read_failed", "credential unreadable"};
    const struct {
        std::string name;
        bool outbox = true;
        bool enabled = true;
        bool baseUrl = true;
        bool events = true;
        std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> session;
        std::string error;   // empty: the call succeeds
        bool dropStepRan;    // the expired event was dropped
        int lookups;
    } cases[] = {
        {"no outbox", false, true, true, true, std::nullopt, "", false, 0},
        {"switched off", true, false, true, true, std::nullopt, "Remote sync is disabled.", false, 0},
        {"no base URL", true, true, false, true, std::nullopt, "Remote sync base URL is not configured.", false, 0},
        {"empty after the drop step", true, true, true, false, std::nullopt, "", true, 0},
        {"credential lookup fails", true, true, true, true, std::unexpected(lookupFailed), "credential unreadable", true, 1},
        {"not paired", true, true, true, true, std::nullopt, "No remote device session is available.", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHarness h(c.enabled, c.baseUrl);
        h.sessions.answer = c.session;
        // One event a second past the age bound when the upload runs, and one young one.
        h.record(1);
        h.clock.advance(hours(1));
        if (c.events) h.record(1);
        h.clock.advance(seconds(1));
        VantorEventUpload upload(*h.client, c.outbox ? h.outbox.get() : nullptr, h.sessions);

        const auto result = upload.upload();

        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(message(result.error()), c.error);
        }
        EXPECT_TRUE(h.cloud.requests().empty());
        EXPECT_TRUE(h.sink.records.empty());
        EXPECT_EQ(h.sessions.lookups, c.lookups);
        EXPECT_EQ(h.outbox->pendingDroppedCount(), c.dropStepRan ? 1 : 0);
    }
}

}  // namespace
}  // namespace norvale::daemon
