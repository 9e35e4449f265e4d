#include "core/display_brand_icon.hpp"

#include <QByteArray>
#include <QPixmap>
#include <QString>

namespace norvale::agent::BrandIcon {
namespace {

constexpr qreal fallbackPixelRatio = 2.0;

}  // namespace

std::optional<QImage> decode(std::string_view base64Png, QSize displaySize) {
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(base64Png.data(), static_cast<qsizetype>(base64Png.size())),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*decoded) || image.isNull() || displaySize.width() <= 0) return std::nullopt;
    image.setDevicePixelRatio(static_cast<qreal>(image.width()) / displaySize.width());
    return image;
}

QImage menuBarImageFrom(std::optional<QImage> embedded, const std::function<QIcon()>& themeIcon) {
    if (embedded) return *embedded;
    const QIcon icon = themeIcon();
    if (icon.isNull()) return QImage();
    QImage image = icon.pixmap(menuBarDisplaySize, fallbackPixelRatio).toImage();
    if (!image.isNull()) image.setText("Description", "Norvale");
    return image;
}

QImage appIconImageFrom(std::optional<QImage> embedded, const QImage& menuBar) {
    return embedded ? *embedded : menuBar;
}

const QImage& menuBarImage() {
    static const QImage image = menuBarImageFrom(decode(menuBarPngBase64, menuBarDisplaySize),
                                                 [] { return QIcon::fromTheme(QStringLiteral("hourglass")); });
    return image;
}

const QImage& appIconImage() {
    static const QImage image = appIconImageFrom(decode(appIconPngBase64, appIconDisplaySize), menuBarImage());
    return image;
}

}  // namespace norvale::agent::BrandIcon
