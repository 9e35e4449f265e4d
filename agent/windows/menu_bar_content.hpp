#pragma once
// The tray icon's menu: open the status window, refresh at once, choose the window style, open the
// privacy page and, only when the agent was started to allow it, quit. It shows no state of its own:
// the style items follow the stored setting, everything else is in the status window. No item has
// a keyboard shortcut.

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace norvale::agent {

class AppModel;
class VisualStyleSetting;

// The address of the product's privacy page.
namespace PrivacyPolicyLink {
inline constexpr const char* url = "https://norvale.example/vantor/privacy";
}

// One of the application's windows as the menu's fallback for opening the status window sees it.
struct ApplicationWindow {
    QString title;
    // Shows it, raises it and makes it the active window.
    std::function<void()> bringToFront;
};

// What the menu reaches outside the agent; each empty member takes the desktop's own.
struct MenuBarServices {
    // Empty: QDesktopServices::openUrl (its result ignored).
    std::function<void(const QUrl&)> openWebPage;
    // The application's windows in window order; empty: MenuBarContent::applicationWindows.
    std::function<std::vector<ApplicationWindow>()> windows;
    // Empty: QCoreApplication::quit.
    std::function<void()> quit;
};

class MenuBarContent : public QObject {
    Q_OBJECT

public:
    // Window titles the fallback of "Open Norvale" looks for.
    static constexpr const char* statusWindowTitle = "Norvale";
    static constexpr const char* agentWindowTitle = "Norvale Vantor EM";

    // Fills `menu`; `menu`, `model` and `style` must outlive this object. `onOpenStatus` opens the
    // status window; when empty, "Open Norvale" raises the first window titled "Norvale" or
    // "Norvale Vantor EM" instead. "Quit" and its separator exist only when `allowExit`.
    MenuBarContent(QMenu& menu, AppModel& model, VisualStyleSetting& style, std::function<void()> onOpenStatus,
                   bool allowExit, MenuBarServices services = {}, QObject* parent = nullptr);

    // "Open Norvale".
    void openStatus();

    // The label of a style item: the title, followed by " (Active)" when `storedText` names it.
    static QString styleItemTitle(const QString& title, const QString& raw, const QString& storedText);
    // The first of `titles` (in window order) that is exactly "Norvale" or "Norvale Vantor EM".
    static std::optional<std::size_t> statusWindowIndex(const std::vector<QString>& titles);
    // The application's top-level windows in the order the desktop got them.
    static std::vector<ApplicationWindow> applicationWindows();

private:
    void updateStyleItems();

    QMenu& menu_;
    QMenu* styleMenu_ = nullptr;
    AppModel& model_;
    VisualStyleSetting& style_;
    std::function<void()> onOpenStatus_;
    MenuBarServices services_;
};

}  // namespace norvale::agent
