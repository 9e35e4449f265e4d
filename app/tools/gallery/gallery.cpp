#include "gallery/gallery.hpp"

#include "design/appearance.hpp"

#include <QApplication>
#include <QDir>

namespace norvale::app::gallery {

std::expected<Options, QString> parseArguments(const QStringList& arguments) {
    Options options;
    options.schemes = {ColorScheme::light, ColorScheme::dark};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--out") && hasValue) {
            options.out = arguments[++i];
        } else if (argument == QLatin1String("--scheme") && hasValue) {
            const QString scheme = arguments[++i];
            if (scheme == QLatin1String("light")) {
                options.schemes = {ColorScheme::light};
            } else if (scheme == QLatin1String("dark")) {
                options.schemes = {ColorScheme::dark};
            } else if (scheme == QLatin1String("both")) {
                options.schemes = {ColorScheme::light, ColorScheme::dark};
            } else {
                return std::unexpected(QStringLiteral("--scheme takes light, dark or both, not \"%1\"").arg(scheme));
            }
        } else if (argument == QLatin1String("--only") && hasValue) {
            for (const QString& name : arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) options.only << name;
        } else {
            return std::unexpected(QStringLiteral("unknown or incomplete argument \"%1\"").arg(argument));
        }
    }
    if (options.out.isEmpty()) return std::unexpected(QStringLiteral("--out FOLDER is required"));
    return options;
}

QString fileName(const QString& scenario, ColorScheme scheme) {
    return scenario + (scheme == ColorScheme::dark ? QLatin1String("-dark.png") : QLatin1String("-light.png"));
}

QImage render(const Scenario& scenario, ColorScheme scheme) {
    Appearance::shared().setScheme(scheme);
    std::unique_ptr<QWidget> widget = scenario.make();
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(kGalleryWidth, kGalleryHeight);
    widget->show();
    QApplication::processEvents();
    // One logical pixel per design point, whatever the screen's ratio.
    QImage image(kGalleryWidth, kGalleryHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

std::expected<QStringList, QString> writeGallery(const Options& options) {
    for (const QString& name : options.only) {
        const bool known = std::ranges::any_of(scenarios(), [&](const Scenario& s) { return s.name == name; });
        if (!known) return std::unexpected(QStringLiteral("no scenario named \"%1\"").arg(name));
    }
    if (!QDir().mkpath(options.out)) return std::unexpected(QStringLiteral("cannot make the folder %1").arg(options.out));
    QStringList written;
    for (const Scenario& scenario : scenarios()) {
        if (!options.only.isEmpty() && !options.only.contains(scenario.name)) continue;
        for (const ColorScheme scheme : options.schemes) {
            const QString path = QDir(options.out).filePath(fileName(scenario.name, scheme));
            if (!render(scenario, scheme).save(path, "PNG")) {
                return std::unexpected(QStringLiteral("cannot write %1").arg(path));
            }
            written << path;
        }
    }
    return written;
}

}  // namespace norvale::app::gallery
