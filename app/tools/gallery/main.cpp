// norvale-app-gallery: renders the app's screens and components into PNG files.
// Usage: norvale-app-gallery --out FOLDER [--scheme light|dark|both] [--only NAME[,NAME...]]

#include "gallery/gallery.hpp"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    namespace gallery = norvale::app::gallery;
    const auto options = gallery::parseArguments(app.arguments().mid(1));
    if (!options) {
        std::fprintf(stderr, "norvale-app-gallery: %s\nusage: norvale-app-gallery --out FOLDER "
                             "[--scheme light|dark|both] [--only NAME[,NAME...]]\n",
                     qPrintable(options.error()));
        return 2;
    }
    const auto written = gallery::writeGallery(*options);
    if (!written) {
        std::fprintf(stderr, "norvale-app-gallery: %s\n", qPrintable(written.error()));
        return 1;
    }
    for (const QString& path : *written) std::printf("%s\n", qPrintable(path));
    return 0;
}
