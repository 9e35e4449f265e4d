// The gallery tool: its arguments, and a run of the tool itself into a temporary folder whose
// every picture must be 960 by 680 and show more than one colour.

#include "gallery/gallery.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

#ifndef NORVALE_APP_GALLERY_PATH
#error "NORVALE_APP_GALLERY_PATH must name the gallery tool"
#endif

namespace norvale::app::gallery {
namespace {

TEST(GalleryArguments, SchemesScenariosAndMistakes) {
    struct Case {
        QStringList arguments;
        std::vector<ColorScheme> schemes;  // empty: an error is expected
        QStringList only;
    };
    using enum ColorScheme;
    const Case cases[] = {
        {{"--out", "x"}, {light, dark}, {}},
        {{"--out", "x", "--scheme", "dark"}, {dark}, {}},
        {{"--scheme", "light", "--out", "x"}, {light}, {}},
        {{"--out", "x", "--scheme", "both", "--only", "a,b", "--only", "c"}, {light, dark}, {"a", "b", "c"}},
        {{"--out", "x", "--scheme", "grey"}, {}, {}},
        {{"--scheme", "dark"}, {}, {}},
        {{"--out"}, {}, {}},
        {{"--out", "x", "--verbose"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto options = parseArguments(c.arguments);
        if (c.schemes.empty()) {
            EXPECT_FALSE(options.has_value());
            continue;
        }
        ASSERT_TRUE(options.has_value()) << options.error().toStdString();
        EXPECT_EQ(options->out, QStringLiteral("x"));
        EXPECT_EQ(options->schemes, c.schemes);
        EXPECT_EQ(options->only, c.only);
    }
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

ToolRun runGallery(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(NORVALE_APP_GALLERY_PATH), arguments);
    if (!tool.waitForFinished(300000)) return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, QString::fromUtf8(tool.readAll())};
}

TEST(GalleryTool, WritesEveryScenarioInBothSchemesAsFullSizePicturesOfMoreThanOneColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString out = folder.filePath(QStringLiteral("pictures"));
    const ToolRun run = runGallery({QStringLiteral("--out"), out});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

    QStringList expected;
    for (const Scenario& scenario : scenarios()) {
        expected << fileName(scenario.name, ColorScheme::light) << fileName(scenario.name, ColorScheme::dark);
    }
    QStringList written = QDir(out).entryList(QDir::Files, QDir::Name);
    expected.sort();
    EXPECT_EQ(written, expected);
    for (const QString& name : written) {
        SCOPED_TRACE(name.toStdString());
        const QImage image(QDir(out).filePath(name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(kGalleryWidth, kGalleryHeight));
        std::set<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 16; y += 7) {
            for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
        }
        EXPECT_GE(colours.size(), 16u) << "nearly one flat colour";
    }
}

TEST(GalleryTool, OnlyAndSchemeChooseTheFilesAndAnUnknownScenarioIsAnError) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString first = scenarios().front().name;
    const ToolRun run = runGallery({QStringLiteral("--out"), folder.path(), QStringLiteral("--scheme"), QStringLiteral("dark"),
                                    QStringLiteral("--only"), first});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{fileName(first, ColorScheme::dark)});

    const ToolRun unknown = runGallery({QStringLiteral("--out"), folder.path(), QStringLiteral("--only"), QStringLiteral("nope")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.output.contains(QStringLiteral("nope"))) << unknown.output.toStdString();
    const ToolRun wrong = runGallery({QStringLiteral("--scheme"), QStringLiteral("sepia")});
    EXPECT_EQ(wrong.exitCode, 2);
}

TEST(GalleryRender, TheSchemeChosenIsTheOneDrawn) {
    int argc = 1;
    char name[] = "app_tools_tests";
    char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Scenario& scenario = scenarios().front();
    EXPECT_EQ(render(scenario, ColorScheme::light).pixelColor(2, 2), QColor(0xF4, 0xF0, 0xFB));
    EXPECT_EQ(render(scenario, ColorScheme::dark).pixelColor(2, 2), QColor(0x12, 0x0C, 0x1C));
}

}  // namespace
}  // namespace norvale::app::gallery
