// The gallery tool: its arguments, a run of the tool itself into a temporary folder whose every
// picture must have its size and show more than one colour, and the scenarios as they are drawn:
// inside the app's shell, showing what they are named for.

#include "gallery/gallery.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "gallery/shell_stage.hpp"
#include "handoff/waiting_for_parent_gate_view.hpp"
#include "model/app_model.hpp"
#include "shell/shell_view.hpp"

#ifndef NORVALE_APP_GALLERY_PATH
#error "NORVALE_APP_GALLERY_PATH must name the gallery tool"
#endif

namespace norvale::app::gallery {
namespace {

// The one application of this program, for the tests that draw in it.
QApplication& galleryApplication() {
    static int argc = 1;
    static char name[] = "app_tools_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

TEST(GalleryArguments, SchemesSizesScenariosAndMistakes) {
    struct Case {
        QStringList arguments;
        std::vector<ColorScheme> schemes;  // empty: an error is expected
        QStringList only;
        std::vector<WindowSize> sizes{WindowSize::opening, WindowSize::smallest};
    };
    using enum ColorScheme;
    using enum WindowSize;
    const Case cases[] = {
        {{"--out", "x"}, {light, dark}, {}},
        {{"--out", "x", "--scheme", "dark"}, {dark}, {}},
        {{"--scheme", "light", "--out", "x"}, {light}, {}},
        {{"--out", "x", "--scheme", "both", "--only", "a,b", "--only", "c"}, {light, dark}, {"a", "b", "c"}},
        {{"--out", "x", "--size", "smallest"}, {light, dark}, {}, {smallest}},
        {{"--size", "opening", "--out", "x"}, {light, dark}, {}, {opening}},
        {{"--out", "x", "--size", "both"}, {light, dark}, {}, {opening, smallest}},
        {{"--out", "x", "--scheme", "grey"}, {}, {}},
        {{"--out", "x", "--size", "huge"}, {}, {}},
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
        EXPECT_EQ(options->sizes, c.sizes);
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

TEST(GalleryTool, WritesEveryScenarioInBothSchemesAndBothSizesAsPicturesOfMoreThanOneColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString out = folder.filePath(QStringLiteral("pictures"));
    const ToolRun run = runGallery({QStringLiteral("--out"), out});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

    QStringList expected;
    std::map<QString, QSize> sizes;
    for (const Scenario& scenario : scenarios()) {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            for (const WindowSize size : {WindowSize::opening, WindowSize::smallest}) {
                expected << fileName(scenario.name, scheme, size);
                sizes[expected.back()] = pixelSize(size);
            }
        }
    }
    QStringList written = QDir(out).entryList(QDir::Files, QDir::Name);
    expected.sort();
    EXPECT_EQ(written, expected);
    for (const QString& name : written) {
        SCOPED_TRACE(name.toStdString());
        const QImage image(QDir(out).filePath(name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), sizes[name]);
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
                                    QStringLiteral("--size"), QStringLiteral("smallest"), QStringLiteral("--only"), first});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{fileName(first, ColorScheme::dark, WindowSize::smallest)});

    const ToolRun unknown = runGallery({QStringLiteral("--out"), folder.path(), QStringLiteral("--only"), QStringLiteral("nope")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.output.contains(QStringLiteral("nope"))) << unknown.output.toStdString();
    const ToolRun wrong = runGallery({QStringLiteral("--scheme"), QStringLiteral("sepia")});
    EXPECT_EQ(wrong.exitCode, 2);
}

TEST(GalleryRender, TheSchemeChosenIsTheOneDrawn) {
    galleryApplication();
    const Scenario& scenario = scenarios().front();
    EXPECT_EQ(render(scenario, ColorScheme::light).pixelColor(2, 2), QColor(0xF4, 0xF0, 0xFB));
    EXPECT_EQ(render(scenario, ColorScheme::dark).pixelColor(2, 2), QColor(0x12, 0x0C, 0x1C));
}

// Whether `widget` shows inside every widget around it up to `top`, all shown: whole, or (where
// the window is too narrow and the page scrolls sideways) all of its height.
enum class Extent { whole, height };
bool inView(QWidget& widget, QWidget& top, Extent extent) {
    if (!widget.isVisibleTo(&top)) return false;
    QRect area = widget.rect();
    for (QWidget* inner = &widget; inner != &top; inner = inner->parentWidget()) {
        area.translate(inner->pos());
        const QRect outer = inner->parentWidget()->rect();
        const bool shown = extent == Extent::whole ? outer.contains(area)
                                                   : outer.top() <= area.top() && area.bottom() <= outer.bottom();
        if (!shown) return false;
    }
    return true;
}

TEST(GalleryScenes, EveryPageIsDrawnInTheAppsShellAndShowsWhatItIsNamedFor) {
    galleryApplication();
    int waitingGates = 0;
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name.toStdString());
        const bool settings = scenario.name.startsWith(QLatin1String("dashboard-settings-"));
        const bool maximum = scenario.name.startsWith(QLatin1String("supervision-max-"));
        EXPECT_EQ(static_cast<bool>(scenario.subject), settings || maximum) << "a state below the fold needs its subject";
        for (const WindowSize size : {WindowSize::opening, WindowSize::smallest}) {
            const std::unique_ptr<QWidget> shown = stage(scenario, ColorScheme::light, size);
            auto* shell = shown->findChild<ShellView*>();
            ASSERT_NE(shell, nullptr);
            EXPECT_EQ(shell->size(), pixelSize(size)) << "the shell fills the picture";
            if (scenario.subject) {
                QWidget* subject = scenario.subject(*shown);
                ASSERT_NE(subject, nullptr);
                const Extent extent = size == WindowSize::opening ? Extent::whole : Extent::height;
                EXPECT_TRUE(inView(*subject, *shown, extent)) << (size == WindowSize::opening ? "opening" : "smallest");
            }
            // A hand-off waits for its parent while another account is signed in.
            if (size == WindowSize::opening && qobject_cast<WaitingForParentGateView*>(shell->gate()) != nullptr) {
                ++waitingGates;
                const AppModel& model = static_cast<ShellStage&>(*shown).model();
                const auto& record = model.startupRoute().handoff;
                ASSERT_TRUE(record.has_value());
                EXPECT_NE(model.currentUserName(), record->parentUserName);
            }
        }
    }
    EXPECT_GE(waitingGates, 3);
}

}  // namespace
}  // namespace norvale::app::gallery
