#pragma once
// The backdrop behind a window's content in the glass look. Linux offers no blur of what lies behind
// a window: where a compositor runs and the window is translucent, the desktop shows through the
// window colour made translucent; elsewhere the colour is drawn opaque by the window system.

#include <QWidget>

namespace norvale::agent {

class WindowVibrancyBackdrop : public QWidget {
    Q_OBJECT

public:
    enum class Material { windowBackground, sidebar, popover };
    enum class BlendingMode { behindWindow, withinWindow };

    WindowVibrancyBackdrop(Material material, BlendingMode blendingMode, QWidget* parent = nullptr);

    Material material() const { return material_; }
    BlendingMode blendingMode() const { return blendingMode_; }
    void update(Material material, BlendingMode blendingMode);

    // The colour painted for the current palette, material and blending.
    QColor backdropColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material material_;
    BlendingMode blendingMode_;
};

}  // namespace norvale::agent
