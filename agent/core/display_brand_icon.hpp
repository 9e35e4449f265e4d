#pragma once
// The agent's two brand images: the mark of the tray icon and the application icon. Both are PNGs
// of our own embedded as base64 text, decoded once on first use and shared afterwards. Reading them
// needs the application object (QGuiApplication) to exist, as the fallback asks the icon theme.

#include <QIcon>
#include <QImage>
#include <QSize>
#include <functional>
#include <optional>
#include <string_view>

namespace norvale::agent::BrandIcon {

// 36 x 36 pixels shown at 18 x 18 points; 256 x 256 pixels shown at 128 x 128 points.
inline constexpr QSize menuBarDisplaySize{18, 18};
inline constexpr QSize appIconDisplaySize{128, 128};

// The embedded images (standard base64 alphabet, one unbroken line each).
extern const std::string_view menuBarPngBase64;
extern const std::string_view appIconPngBase64;

// The tray mark: the embedded image; else the icon theme's "hourglass" (described as "Norvale");
// else an empty image.
const QImage& menuBarImage();
// The application icon: the embedded image; else the tray mark.
const QImage& appIconImage();

// The image in `base64Png` with its device pixel ratio set so that it shows at `displaySize`;
// absent when the text is not base64 or the bytes are not an image.
std::optional<QImage> decode(std::string_view base64Png, QSize displaySize);

// The choices behind menuBarImage() and appIconImage(). `themeIcon` is asked only when
// `embedded` is absent.
QImage menuBarImageFrom(std::optional<QImage> embedded, const std::function<QIcon()>& themeIcon);
QImage appIconImageFrom(std::optional<QImage> embedded, const QImage& menuBar);

}  // namespace norvale::agent::BrandIcon
