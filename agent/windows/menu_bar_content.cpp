#include "windows/menu_bar_content.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include "windows/visual_style.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {
namespace {

QString styleTitle(EMVisualStyle style) {
    return style == EMVisualStyle::glass ? QStringLiteral("Glass") : QStringLiteral("Regular");
}

QString styleRaw(EMVisualStyle style) {
    const std::string_view text = VisualStyle::text(style);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void connectAction(QAction* action, const std::function<void()>& run, QObject* context) {
    QObject::connect(action, &QAction::triggered, context, [run] {
        if (run) run();
    });
}

}  // namespace

MenuBarContent::MenuBarContent(QMenu& menu, VisualStyleSetting& style, Actions actions, bool allowExit,
                               QObject* parent)
    : QObject(parent), menu_(menu), style_(style), actions_(std::move(actions)) {
    menu_.clear();
    connectAction(menu_.addAction(QStringLiteral("Open Norvale")), actions_.openStatus, this);
    connectAction(menu_.addAction(QStringLiteral("Refresh Now")), actions_.refresh, this);
    menu_.addSeparator();
    styleMenu_ = menu_.addMenu(QStringLiteral("Window Style"));
    for (const EMVisualStyle look : VisualStyle::allCases) {
        QAction* item = styleMenu_->addAction(styleTitle(look));
        const QString raw = styleRaw(look);
        // Choosing a look only stores it; every window restyles itself from the stored text.
        connect(item, &QAction::triggered, this, [this, raw] { style_.setStoredStyleRaw(raw); });
    }
    menu_.addSeparator();
    connectAction(menu_.addAction(QStringLiteral("Privacy policy")), actions_.openPrivacyPolicy, this);
    if (allowExit) {
        menu_.addSeparator();
        connectAction(menu_.addAction(QStringLiteral("Quit")), actions_.quit, this);
    }
    updateStyleItems();
    connect(&style_, &VisualStyleSetting::storedStyleRawChanged, this, [this] { updateStyleItems(); });
}

QString MenuBarContent::styleItemTitle(const QString& title, const QString& raw, const QString& storedText) {
    return storedText == raw ? title + QStringLiteral(" (Active)") : title;
}

void MenuBarContent::updateStyleItems() {
    const QList<QAction*> items = styleMenu_->actions();
    const QString stored = style_.storedStyleRaw();
    for (qsizetype index = 0; index < items.size(); ++index) {
        const EMVisualStyle look = VisualStyle::allCases[static_cast<std::size_t>(index)];
        const QString raw = styleRaw(look);
        items[index]->setText(styleItemTitle(styleTitle(look), raw, stored));
        items[index]->setIcon(stored == raw ? QIcon::fromTheme(QStringLiteral("object-select-symbolic"))
                                            : QIcon());
        items[index]->setIconVisibleInMenu(stored == raw);
    }
}

}  // namespace norvale::agent
