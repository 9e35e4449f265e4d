#include "windows/visual_style_setting.hpp"

#include <QSettings>

#include "core/qt_text.hpp"

namespace norvale::agent {

namespace {
QString settingKey() { return qtText(VisualStyle::settingKey); }
}  // namespace

EMVisualStyle effectiveStyle(const QString& storedText, bool reduceTransparency) {
    if (reduceTransparency || storedText == QStringLiteral("regular")) return EMVisualStyle::regular;
    return EMVisualStyle::glass;
}

VisualStyleSetting::VisualStyleSetting(QSettings& settings, QObject* parent)
    : QObject(parent),
      settings_(settings),
      stored_(settings.value(settingKey(), qtText(VisualStyle::defaultText)).toString()) {}

void VisualStyleSetting::setStoredStyleRaw(const QString& text) {
    // A click on the selected choice writes it again, as the child asked, but changes nothing seen.
    settings_.setValue(settingKey(), text);
    settings_.sync();
    if (text == stored_) return;
    stored_ = text;
    emit storedStyleRawChanged(stored_);
}

}  // namespace norvale::agent
