#pragma once
// The child's chosen look, read and written through one object per process, so that the menu and
// every window switch together when it changes.

#include <QObject>
#include <QString>

#include "windows/visual_style.hpp"

class QSettings;

namespace norvale::agent {

// The look a view draws in: regular when the stored text is exactly "regular" or when the desktop
// asks to reduce transparency; glass otherwise, also for a stored text that names no look.
EMVisualStyle effectiveStyle(const QString& storedText, bool reduceTransparency);

class VisualStyleSetting : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString storedStyleRaw READ storedStyleRaw WRITE setStoredStyleRaw NOTIFY storedStyleRawChanged)

public:
    // `settings` is the per-user store; it must outlive this object.
    explicit VisualStyleSetting(QSettings& settings, QObject* parent = nullptr);

    // The stored text as it stands, "glass" when nothing is stored.
    QString storedStyleRaw() const { return stored_; }
    void setStoredStyleRaw(const QString& text);

    // Linux desktops offer no setting to reduce transparency; the input is kept so the rule above
    // holds wherever one is found.
    bool reduceTransparency() const { return false; }
    EMVisualStyle effective() const { return effectiveStyle(stored_, reduceTransparency()); }

signals:
    void storedStyleRawChanged(const QString& text);

private:
    QSettings& settings_;
    QString stored_;
};

}  // namespace norvale::agent
