#include "cloud/events/request_answer_window.hpp"

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

// Blanks and tabs only decide whether an id counts as empty; the id is kept untrimmed.
bool isBlank(std::string_view id) {
    return id.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

RequestAnswerWindow::RequestAnswerWindow(MonitorDiagnostics* diagnostics, double pollInterval, double length)
    : diagnostics_(diagnostics), pollInterval_(pollInterval), length_(length) {}

std::optional<AnswerWindowClosedRecord> RequestAnswerWindow::expireIfDue(contracts::Timestamp now) {
    if (!expiresAt_ || now < *expiresAt_) return std::nullopt;
    // A std::set holds the ids in ascending order already.
    AnswerWindowClosedRecord record{.reason = "expired", .requestIds = {waiting_.begin(), waiting_.end()}};
    waiting_.clear();
    expiresAt_.reset();
    return record;
}

void RequestAnswerWindow::write(const AnswerWindowClosedRecord& record) const {
    if (diagnostics_ != nullptr) diagnostics_->write(DiagnosticEvent::answerWindowClosed, record);
}

void RequestAnswerWindow::open(const std::optional<std::string>& requestId, contracts::Timestamp now) {
    std::optional<AnswerWindowClosedRecord> expired;
    AnswerWindowOpenedRecord opened{.requestId = {requestId}};
    {
        std::lock_guard lock(mutex_);
        expired = expireIfDue(now);
        opened.restarted = expiresAt_.has_value();
        if (requestId && !isBlank(*requestId)) waiting_.insert(contracts::UnicodeText::lowercased(*requestId));
        expiresAt_ = now + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(length_));
        opened.expiresAt = *expiresAt_;
        opened.waiting = static_cast<std::int64_t>(waiting_.size());
    }
    if (expired) write(*expired);
    if (diagnostics_ != nullptr) diagnostics_->write(DiagnosticEvent::answerWindowOpened, opened);
}

void RequestAnswerWindow::markAnswered(const std::vector<std::string>& requestIds) {
    AnswerWindowClosedRecord answered{.reason = "answered"};
    {
        std::lock_guard lock(mutex_);
        if (!expiresAt_) return;
        for (const std::string& id : requestIds) {
            if (waiting_.erase(contracts::UnicodeText::lowercased(id)) > 0) answered.requestIds.push_back(id);
        }
        if (answered.requestIds.empty() || !waiting_.empty()) return;
        expiresAt_.reset();
    }
    write(answered);
}

bool RequestAnswerWindow::isOpen(contracts::Timestamp now) {
    std::optional<AnswerWindowClosedRecord> expired;
    {
        std::lock_guard lock(mutex_);
        expired = expireIfDue(now);
        if (!expired) return expiresAt_.has_value();
    }
    write(*expired);
    return false;
}

}  // namespace norvale::daemon
