#pragma once
// The app's icon as the welcome screen shows it: the bundled "AppIcon" image on a rounded square,
// or, when the app carries no such image, a violet gradient tile with a white checkered shield.
// Either way under a soft accent glow, for which the widget leaves room around the square.

#include <QImage>
#include <QWidget>

#include <functional>

namespace norvale::app {

// Finds the app's own icon image; a null image means there is none.
using AppIconLookup = std::function<QImage()>;

// The "AppIcon" image bundled with the app as a Qt resource.
QImage bundledAppIcon();

class BrandAppIconView final : public QWidget {
    Q_OBJECT

public:
    explicit BrandAppIconView(int size, AppIconLookup lookup = bundledAppIcon, QWidget* parent = nullptr);

    int iconSize() const { return size_; }
    // Where the square icon is drawn inside the widget.
    QRect iconRect() const;
    bool showsBundledImage() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QImage image_;
};

}  // namespace norvale::app
