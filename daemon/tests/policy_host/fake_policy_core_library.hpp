#pragma once
// Test support: a policy engine C interface that answers what the test scripts and checks that the
// host frees every buffer it is given exactly once, by its pointer and length.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "policy_host/policy_core_library.hpp"

namespace norvale::daemon::testing {

class FakePolicyCoreLibrary final : public PolicyCoreLibrary {
public:
    struct Call {
        std::string function;  // "create", "submitEvent", ...
        std::string request;   // the document passed in, empty for calls without one
    };

    struct Answer {
        std::int32_t returnCode = 0;
        std::string document;  // written into the buffer; none written when empty
    };

    FakePolicyCoreLibrary() {
        answers_["create"] = {0, R"({"schema_version":1,"type":"core_create_result","platform":"macos",)"
                                 R"("day_reset_time_local":"04:00","warning_threshold_seconds":[300]})"};
        answers_["replacePolicy"] = {0, R"({"schema_version":1,"type":"policy_replace_result","accepted":true,)"
                                        R"("policy_revision":7,"policy_hash":"h","policy_changed":true,)"
                                        R"("state_changed":false,"snapshot_dirty":false})"};
        const std::string processed = R"({"schema_version":1,"type":"processing_result","accepted":true,)"
                                      R"("disposition":"applied","event_id":"tick","state_changed":false,)"
                                      R"("snapshot_dirty":false,"policy_revision":7,)"
                                      R"("primary_reason_code":"allowed_tracking_started",)"
                                      R"("reason_codes":["allowed_tracking_started"],"actions":[]})";
        answers_["submitEvent"] = {0, processed};
        answers_["tick"] = {0, processed};
        answers_["queryStatus"] = {0, R"({"schema_version":1,"type":"status_snapshot",)"
                                      R"("generated_at_utc":"2024-05-01T07:05:09+00:00","subject_platform_id":"501",)"
                                      R"("policy_revision":7,"targets":[],"time_extension_requests":[]})"};
        answers_["exportSnapshot"] = {0, emptySnapshot()};
        answers_["importSnapshot"] = {0, R"({"schema_version":1,"type":"snapshot_import_result","accepted":true,)"
                                         R"("policy_revision":0,"restored_active_process_count":0,)"
                                         R"("restored_usage_bucket_count":0,"state_changed":true})"};
    }

    ~FakePolicyCoreLibrary() override {
        for (const auto& [pointer, length] : buffers_) delete[] pointer;
    }

    static std::string emptySnapshot() {
        return R"({"schema_version":1,"type":"core_snapshot","exported_at_utc":"2024-05-01T07:05:09+00:00",)"
               R"("policy_revision":0,"policy_hash":"","active_processes":[],"active_app_sessions":[],)"
               R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"locked_subjects":[],)"
               R"("usage_buckets":[],"warning_state":[],"blocked_state":[],"time_extension_requests":[],)"
               R"("pending_child_notifications":[]})";
    }

    // What `function` answers from now on.
    void answer(const std::string& function, std::int32_t returnCode, std::string document = {}) {
        answers_[function] = {returnCode, std::move(document)};
    }
    // Creation reports success without handing out a handle.
    void createWithoutHandle() { handOutHandle_ = false; }

    const std::vector<Call>& calls() const { return calls_; }
    std::vector<std::string> functions() const {
        std::vector<std::string> names;
        for (const auto& call : calls_) names.push_back(call.function);
        return names;
    }
    // The request of the last call of `function`.
    std::string lastRequest(const std::string& function) const {
        for (auto call = calls_.rbegin(); call != calls_.rend(); ++call) {
            if (call->function == function) return call->request;
        }
        return {};
    }
    std::size_t buffersNotFreed() const { return buffers_.size(); }
    std::size_t buffersHandedOut() const { return handedOut_; }
    // Frees of memory this library never handed out, or with another length.
    const std::vector<std::string>& faults() const { return faults_; }
    int destroyed() const { return destroyed_; }
    void* engine() { return &engine_; }

    std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) override {
        const std::int32_t code = respond("create", config, length, out);
        *handle = code == 0 && handOutHandle_ ? &engine_ : nullptr;
        return code;
    }
    std::int32_t destroy(void* handle) override {
        calls_.push_back({"destroy", {}});
        if (handle != &engine_) faults_.push_back("destroyed an unknown handle");
        ++destroyed_;
        return 0;
    }
    std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                               NorvaleBuffer* out) override {
        checkHandle(handle);
        return respond("replacePolicy", bundle, length, out);
    }
    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        checkHandle(handle);
        return respond("submitEvent", event, length, out);
    }
    std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) override {
        checkHandle(handle);
        return respond("tick", tick, length, out);
    }
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override {
        checkHandle(handle);
        return respond("queryStatus", query, length, out);
    }
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override {
        checkHandle(handle);
        return respond("exportSnapshot", nullptr, 0, out);
    }
    std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                NorvaleBuffer* out) override {
        checkHandle(handle);
        return respond("importSnapshot", snapshot, length, out);
    }
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override {
        if (pointer == nullptr || length == 0) return;
        const auto found = buffers_.find(pointer);
        if (found == buffers_.end() || found->second != length) {
            faults_.push_back("freed a buffer this library did not hand out");
            return;
        }
        delete[] pointer;
        buffers_.erase(found);
    }

private:
    std::int32_t respond(const std::string& function, const std::uint8_t* request, std::size_t length,
                         NorvaleBuffer* out) {
        calls_.push_back({function, request == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(request), length)});
        const Answer& answer = answers_.at(function);
        if (!answer.document.empty()) {
            auto* bytes = new std::uint8_t[answer.document.size()];
            std::memcpy(bytes, answer.document.data(), answer.document.size());
            buffers_[bytes] = answer.document.size();
            ++handedOut_;
            *out = NorvaleBuffer{bytes, answer.document.size()};
        }
        return answer.returnCode;
    }
    void checkHandle(void* handle) {
        if (handle != &engine_) faults_.push_back("called with an unknown handle");
    }

    int engine_ = 0;
    bool handOutHandle_ = true;
    std::map<std::string, Answer> answers_;
    std::vector<Call> calls_;
    std::map<std::uint8_t*, std::size_t> buffers_;
    std::size_t handedOut_ = 0;
    std::vector<std::string> faults_;
    int destroyed_ = 0;
};

}  // namespace norvale::daemon::testing
