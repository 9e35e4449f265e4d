#include "windows/menu_bar_content.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "core/qt_text.hpp"
#include "model/app_model.hpp"
#include "windows/visual_style.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {
namespace {

QString styleTitle(EMVisualStyle style) {
    return style == EMVisualStyle::glass ? QStringLiteral("Glass") : QStringLiteral("Regular");
}

QString styleRaw(EMVisualStyle style) {
    return qtText(VisualStyle::text(style));
}

QAction* addItem(QMenu& menu, const QString& title, QObject* context, std::function<void()> run) {
    QAction* action = menu.addAction(title);
    QObject::connect(action, &QAction::triggered, context, std::move(run));
    return action;
}

}  // namespace

MenuBarContent::MenuBarContent(QMenu& menu, AppModel& model, VisualStyleSetting& style,
                               std::function<void()> onOpenStatus, bool allowExit, MenuBarServices services,
                               QObject* parent)
    : QObject(parent),
      menu_(menu),
      model_(model),
      style_(style),
      onOpenStatus_(std::move(onOpenStatus)),
      services_(std::move(services)) {
    if (!services_.openWebPage) services_.openWebPage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!services_.windows) services_.windows = &MenuBarContent::applicationWindows;
    if (!services_.quit) services_.quit = [] { QCoreApplication::quit(); };

    menu_.clear();
    addItem(menu_, QStringLiteral("Open Norvale"), this, [this] { openStatus(); });
    // Each choice starts a poll of its own; its outcome shows in the status window.
    addItem(menu_, QStringLiteral("Refresh Now"), this, [this] { model_.refreshOnce(); });
    menu_.addSeparator();
    styleMenu_ = menu_.addMenu(QStringLiteral("Window Style"));
    for (const EMVisualStyle look : VisualStyle::allCases) {
        // Choosing a look only stores it; every window restyles itself from the stored text. The
        // marks are set again even when the text stays, since a click flips a checkable item.
        QAction* item = addItem(*styleMenu_, styleTitle(look), this, [this, raw = styleRaw(look)] {
            style_.setStoredStyleRaw(raw);
            updateStyleItems();
        });
        item->setCheckable(true);
    }
    menu_.addSeparator();
    addItem(menu_, QStringLiteral("Privacy policy"), this,
            [this] { services_.openWebPage(QUrl(QString::fromLatin1(PrivacyPolicyLink::url))); });
    if (allowExit) {
        menu_.addSeparator();
        addItem(menu_, QStringLiteral("Quit"), this, [this] { services_.quit(); });
    }
    updateStyleItems();
    connect(&style_, &VisualStyleSetting::storedStyleRawChanged, this, [this] { updateStyleItems(); });
}

void MenuBarContent::openStatus() {
    if (onOpenStatus_) {
        onOpenStatus_();
        return;
    }
    std::vector<ApplicationWindow> windows = services_.windows();
    std::vector<QString> titles;
    titles.reserve(windows.size());
    for (const ApplicationWindow& window : windows) titles.push_back(window.title);
    if (const auto index = statusWindowIndex(titles)) {
        if (windows[*index].bringToFront) windows[*index].bringToFront();
    }
}

QString MenuBarContent::styleItemTitle(const QString& title, const QString& raw, const QString& storedText) {
    return storedText == raw ? title + QStringLiteral(" (Active)") : title;
}

std::optional<std::size_t> MenuBarContent::statusWindowIndex(const std::vector<QString>& titles) {
    for (std::size_t index = 0; index < titles.size(); ++index) {
        if (titles[index] == QLatin1String(statusWindowTitle) || titles[index] == QLatin1String(agentWindowTitle)) {
            return index;
        }
    }
    return std::nullopt;
}

std::vector<ApplicationWindow> MenuBarContent::applicationWindows() {
    // The desktop's windows keep the order they were made in; a widget is matched to its window.
    std::vector<ApplicationWindow> out;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        QWidget* owner = nullptr;
        for (QWidget* widget : widgets) {
            if (widget->windowHandle() == window) {
                owner = widget;
                break;
            }
        }
        if (owner == nullptr) continue;
        out.push_back(ApplicationWindow{
            .title = owner->windowTitle(),
            .bringToFront =
                [widget = QPointer<QWidget>(owner)] {
                    if (!widget) return;
                    widget->show();
                    widget->raise();
                    widget->activateWindow();
                },
        });
    }
    return out;
}

void MenuBarContent::updateStyleItems() {
    const QList<QAction*> items = styleMenu_->actions();
    const QString stored = style_.storedStyleRaw();
    for (qsizetype index = 0; index < items.size(); ++index) {
        const EMVisualStyle look = VisualStyle::allCases[static_cast<std::size_t>(index)];
        const QString raw = styleRaw(look);
        // The desktop's check mark stands for the active look's symbol.
        items[index]->setText(styleItemTitle(styleTitle(look), raw, stored));
        items[index]->setChecked(stored == raw);
    }
}

}  // namespace norvale::agent
