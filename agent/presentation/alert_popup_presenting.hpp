#pragma once
// The small floating popup through which alerts and parent guidance reach a child whose banners
// would not be seen. One popup at a time: a new one replaces the texts of the one on screen.

#include <string>
#include <string_view>

namespace norvale::agent {

enum class PopupOutcome {
    notNeeded,   // no popup was attempted
    shown,
    noScreen,
    notVisible,  // ordered in, but the window is not visible
};

// "not_needed", "shown", "no_screen", "not_visible".
std::string_view popupOutcomeText(PopupOutcome outcome);

class AlertPopupPresenting {
public:
    virtual ~AlertPopupPresenting() = default;
    // Shows (or replaces) the popup for `durationSeconds` (finite; 0 or less keeps it 10 s).
    // Main thread only.
    virtual PopupOutcome show(const std::string& title, const std::string& message, bool isError,
                              double durationSeconds) = 0;
};

}  // namespace norvale::agent
