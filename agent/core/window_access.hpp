#pragma once
// How the child opens the agent's status window on this desktop, and the words that tell the child
// so. Where the desktop shows the agent's tray icon, its menu opens the window ("Open Norvale");
// where it has no tray, the "Norvale" entry of the applications menu does, and so does a click on
// any of the agent's notices. The texts that point the way name the one that exists.

#include <string_view>

namespace norvale::agent {

enum class WindowAccess {
    trayIcon,          // the tray icon's menu
    applicationsMenu,  // no tray: the applications menu's entry
};

// The end of a notice about time: how to ask for more.
constexpr std::string_view askForMoreTimeHint(WindowAccess access) {
    if (access == WindowAccess::trayIcon) {
        return "Click the Norvale icon in the menu bar, choose \u201cOpen Norvale\u201d, "
               "then \u201cAsk for more time\u201d.";
    }
    return "Open Norvale from your applications menu, then choose \u201cAsk for more time\u201d.";
}

// What a guidance popup adds where its message has replies: where to answer it.
constexpr std::string_view openToReplyHint(WindowAccess access) {
    return access == WindowAccess::trayIcon ? "Open Norvale from the menu bar to reply."
                                            : "Open Norvale from your applications menu to reply.";
}

}  // namespace norvale::agent
