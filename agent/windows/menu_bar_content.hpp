#pragma once
// The tray icon's menu: open the status window, refresh at once, choose the window style, open the
// privacy page and, only when the agent was started to allow it, quit. It shows no state of its own:
// the style items follow the stored setting, everything else is in the status window.

#include <QObject>
#include <QString>

#include <functional>

class QMenu;

namespace norvale::agent {

class VisualStyleSetting;

// The address of the product's privacy page.
namespace PrivacyPolicyLink {
inline constexpr const char* url = "https://norvale.example/vantor/privacy";
}

class MenuBarContent : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openStatus;
        std::function<void()> refresh;
        std::function<void()> openPrivacyPolicy;
        std::function<void()> quit;
    };

    // Fills `menu` (which must outlive this object) and keeps its style items in step with `style`.
    MenuBarContent(QMenu& menu, VisualStyleSetting& style, Actions actions, bool allowExit,
                   QObject* parent = nullptr);

    // The label of a style item: the title, followed by " (Active)" when `storedText` names it.
    static QString styleItemTitle(const QString& title, const QString& raw, const QString& storedText);

private:
    void updateStyleItems();

    QMenu& menu_;
    QMenu* styleMenu_ = nullptr;
    VisualStyleSetting& style_;
    Actions actions_;
};

}  // namespace norvale::agent
