#include "norvale/contracts/api_version.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

using platform::HttpResponse;
using Sent = ApiVersionMismatchGate::SentRequest;

HttpResponse answer(std::optional<std::string> version, long status = 200, std::string headerName = "Api-Version") {
    HttpResponse response;
    response.status = status;
    response.headers.push_back({"Content-Type", "application/json"});
    if (version) response.headers.push_back({std::move(headerName), std::move(*version)});
    return response;
}

const Sent syncCheck{"POST", "https://api.example.com/v1/devices/d1/sync-check"};

TEST(NorvaleApiVersion, PinLeavesExactlyOnePinnedHeader) {
    platform::HttpRequest request;
    request.headers = {{"api-version", "2020-01-01"}, {"Authorization", "Bearer t"}, {"API-VERSION", "x"}};

    NorvaleApiVersion::pin(request);

    EXPECT_EQ(request.headers, (std::vector<platform::HttpHeader>{{"Authorization", "Bearer t"}, {"Api-Version", "2026-10-30"}}));
}

TEST(ApiVersionMismatchGate, ThePinnedVersionNeverReportsUnderAnyHeaderCase) {
    ApiVersionMismatchGate gate;
    EXPECT_EQ(gate.check(syncCheck, answer("2026-10-30")), std::nullopt);
    EXPECT_EQ(gate.check(syncCheck, answer("2026-10-30", 200, "api-version")), std::nullopt);
    // Nothing was remembered: a first answer without the header still reports.
    EXPECT_TRUE(gate.check(syncCheck, answer(std::nullopt)).has_value());
}

TEST(ApiVersionMismatchGate, ReportsEachServedValueOnce) {
    ApiVersionMismatchGate gate;
    struct Step {
        std::optional<std::string> served;
        bool reports;
    };
    const Step steps[] = {
        {std::nullopt, true},        {std::nullopt, false},      {"2026-11-01", true}, {"2026-11-01", false},
        {"2026-10-30 ", true},       {"", true},                 {"", false},          {"V1", true},
        {"v1", true},                {"2026-10-30", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.served.value_or("(none)"));
        EXPECT_EQ(gate.check(syncCheck, answer(step.served)).has_value(), step.reports);
    }
}

TEST(ApiVersionMismatchGate, TheRecordDescribesTheRequestAndAnswer) {
    ApiVersionMismatchGate gate;
    EXPECT_EQ(gate.check(syncCheck, answer("2026-11-01", 409)),
              (ApiVersionMismatch{"2026-10-30", "2026-11-01", "POST", "/v1/devices/d1/sync-check", 409}));
    EXPECT_EQ(gate.check(Sent{std::nullopt, "https://api.example.com/v1/a%20b?x=%20"}, answer(std::nullopt, 500)),
              (ApiVersionMismatch{"2026-10-30", std::nullopt, "GET", "/v1/a%20b", 500}));
    EXPECT_EQ(gate.check(Sent{"", std::nullopt}, answer("x")), (ApiVersionMismatch{"2026-10-30", "x", "GET", "", 200}));
    EXPECT_EQ(gate.check(Sent{"GET", "/v1/relative%2Fpath"}, answer("y"))->path, "/v1/relative%2Fpath");
    EXPECT_EQ(gate.check(Sent{"GET", "https://api.example.com/a b%20c?q"}, answer("z"))->path, "/a b c");
}

TEST(ApiVersionMismatchGate, RemembersABoundedNumberOfValues) {
    ApiVersionMismatchGate gate;
    size_t reports = 0;
    for (int i = 0; i < 1000; ++i) {
        if (gate.check(syncCheck, answer("v" + std::to_string(i)))) ++reports;
    }
    EXPECT_EQ(reports, ApiVersionMismatchGate::maxRememberedValues);
    EXPECT_EQ(gate.check(syncCheck, answer("v0")), std::nullopt);  // still reported only once
}

TEST(ApiVersionMismatchGate, OfConcurrentAnswersWithOneNewValueExactlyOneReports) {
    ApiVersionMismatchGate gate;
    std::atomic<int> reports = 0;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                for (int j = 0; j < 100; ++j) {
                    if (gate.check(syncCheck, answer("2027-01-01"))) ++reports;
                }
            });
        }
    }
    EXPECT_EQ(reports, 1);
}

TEST(ApiVersionMismatchGate, SharedIsOneGate) { EXPECT_EQ(&ApiVersionMismatchGate::shared(), &ApiVersionMismatchGate::shared()); }

}  // namespace
}  // namespace norvale::contracts
