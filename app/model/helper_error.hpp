#pragma once
// The one error of a privileged helper run.

#include <string>
#include <string_view>

namespace norvale::app {

class HelperError {
public:
    enum class Kind { helperFailed, cancelled };

    // The run failed; `text` (the helper's output, or why it could not run) is what callers show.
    static HelperError helperFailed(std::string text) { return HelperError(Kind::helperFailed, std::move(text)); }
    // The user dismissed the administrator authorization.
    static HelperError cancelled() { return HelperError(Kind::cancelled, std::string(cancelledText)); }

    Kind kind() const { return kind_; }
    // "helper_failed" or "cancelled".
    std::string_view code() const { return kind_ == Kind::cancelled ? "cancelled" : "helper_failed"; }
    // The text callers show: the failure's text, or the fixed cancellation sentence.
    const std::string& description() const { return text_; }

    bool operator==(const HelperError&) const = default;

    static constexpr std::string_view cancelledText = "Administrator authorization was cancelled.";

private:
    HelperError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace norvale::app
