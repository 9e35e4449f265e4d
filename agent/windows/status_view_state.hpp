#pragma once
// The state a status view starts with each time its content is made: the stored look as it stands,
// the desktop's wish for less transparency, and which of the right panel's cards are open. Only
// the expansion flags are the view's own; they follow the child's clicks and are never stored.

#include <QString>

#include <functional>

namespace norvale::agent {

class VisualStyleSetting;

struct StatusViewExpansion {
    bool activeAppsExpanded = true;
    bool limitedAppsExpanded = true;
    bool permissionsExpanded = true;
    bool recentActivityExpanded = false;

    bool operator==(const StatusViewExpansion&) const = default;
};

// Whether the desktop asks windows to reduce transparency.
using ReduceTransparencyReading = std::function<bool()>;

// Linux desktops offer no such accessibility setting: always false.
bool desktopReducesTransparency();

struct StatusViewState {
    QString storedStyleRaw;
    bool reduceTransparency = false;
    StatusViewExpansion expansion;
};

// A fresh view's state: the stored look from `style`, the reading of `reduceTransparency` (empty:
// the desktop's, see above) and the cards open as a fresh view shows them ("Recent Updates" folded).
StatusViewState initialStatusViewState(const VisualStyleSetting& style,
                                       const ReduceTransparencyReading& reduceTransparency = {});

}  // namespace norvale::agent
