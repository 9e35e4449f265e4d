#pragma once
// Test support: a transport that records every request and answers from a script, and a beacon
// that records its codes.

#include <deque>
#include <string>
#include <vector>

#include "native_host/lumisk_native_host_transport.hpp"
#include "native_host/native_host_beacon.hpp"

namespace norvale::browser::testing {

class FakeHostTransport final : public LumiskNativeHostTransport {
public:
    using Answer = std::expected<contracts::CompanionPipeResponse, Error>;

    // The next answers, in order; when none is left, an answer without verdicts.
    void answer(Answer next) { answers_.push_back(std::move(next)); }
    void answerVerdicts(std::vector<contracts::CompanionWebVerdict> verdicts, std::string error = {}) {
        contracts::CompanionPipeResponse response;
        response.webVerdicts = std::move(verdicts);
        response.error = std::move(error);
        answer(std::move(response));
    }
    void fail(contracts::CompanionSocketTransport::Failure failure) { answer(std::unexpected(Error(std::move(failure)))); }

    std::expected<contracts::CompanionPipeResponse, Error> send(const contracts::CompanionPipeRequest& request) override {
        requests.push_back(request);
        if (answers_.empty()) return contracts::CompanionPipeResponse{};
        Answer next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }

    std::vector<contracts::CompanionPipeRequest> requests;

private:
    std::deque<Answer> answers_;
};

class RecordingBeacon final : public NativeHostBeacon {
public:
    void send(std::string code) override { codes.push_back(std::move(code)); }
    std::vector<std::string> codes;
};

}  // namespace norvale::browser::testing
