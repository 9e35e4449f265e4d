#pragma once
// Popups that record what they were asked to show and answer with the outcome the test sets.

#include <string>
#include <vector>

#include "presentation/alert_popup_presenting.hpp"

namespace norvale::agent::testing {

class RecordingPopups final : public AlertPopupPresenting {
public:
    struct Shown {
        std::string title;
        std::string message;
        bool isError = false;
        double duration = 0;
    };

    PopupOutcome outcome = PopupOutcome::shown;
    std::vector<Shown> shown;

    PopupOutcome show(const std::string& title, const std::string& message, bool isError,
                      double durationSeconds) override {
        shown.push_back({title, message, isError, durationSeconds});
        return outcome;
    }
};

}  // namespace norvale::agent::testing
