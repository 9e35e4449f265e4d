#include "gallery/gallery.hpp"

#include "design/appearance.hpp"
#include "design/setup_shell.hpp"
#include "gallery/shell_stage.hpp"
#include "shell/shell_view.hpp"

#include <QApplication>
#include <QDir>

namespace norvale::app::gallery {

QSize pixelSize(WindowSize size) { return size == WindowSize::smallest ? ShellView::smallestSize : ShellView::openingSize; }

std::expected<Options, QString> parseArguments(const QStringList& arguments) {
    Options options;
    options.schemes = {ColorScheme::light, ColorScheme::dark};
    options.sizes = {WindowSize::opening, WindowSize::smallest};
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
        } else if (argument == QLatin1String("--size") && hasValue) {
            const QString size = arguments[++i];
            if (size == QLatin1String("opening")) {
                options.sizes = {WindowSize::opening};
            } else if (size == QLatin1String("smallest")) {
                options.sizes = {WindowSize::smallest};
            } else if (size == QLatin1String("both")) {
                options.sizes = {WindowSize::opening, WindowSize::smallest};
            } else {
                return std::unexpected(QStringLiteral("--size takes opening, smallest or both, not \"%1\"").arg(size));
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

QString fileName(const QString& scenario, ColorScheme scheme, WindowSize size) {
    return scenario + (scheme == ColorScheme::dark ? QLatin1String("-dark") : QLatin1String("-light")) +
           (size == WindowSize::smallest ? QLatin1String("-smallest.png") : QLatin1String(".png"));
}

std::unique_ptr<QWidget> stage(const Scenario& scenario, ColorScheme scheme, WindowSize size) {
    Appearance::shared().setScheme(scheme);
    std::unique_ptr<QWidget> made = scenario.make();
    made->setAttribute(Qt::WA_DontShowOnScreen);
    made->resize(pixelSize(size));
    made->show();
    ShellStage::settle();
    // At its smallest the window is drawn with the sidebar shown: the narrowest the page gets.
    if (auto* shell = made->findChild<ShellView*>(); size == WindowSize::smallest && shell != nullptr) {
        shell->setSidebarVisible(true);
        ShellStage::settle();
    }
    if (scenario.subject) {
        if (QWidget* subject = scenario.subject(*made)) {
            bringIntoView(subject);
            ShellStage::settle();
        }
    }
    return made;
}

QImage render(const Scenario& scenario, ColorScheme scheme, WindowSize size) {
    const std::unique_ptr<QWidget> shown = stage(scenario, scheme, size);
    // One logical pixel per design point, whatever the screen's ratio.
    QImage image(pixelSize(size), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    shown->render(&image);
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
            for (const WindowSize size : options.sizes) {
                const QString path = QDir(options.out).filePath(fileName(scenario.name, scheme, size));
                if (!render(scenario, scheme, size).save(path, "PNG")) {
                    return std::unexpected(QStringLiteral("cannot write %1").arg(path));
                }
                written << path;
            }
        }
    }
    return written;
}

}  // namespace norvale::app::gallery
