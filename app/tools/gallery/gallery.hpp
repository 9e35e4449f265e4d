#pragma once
// The screen gallery: named scenarios, each a page of the app (or of its design components) shown
// inside the app's real shell, rendered into PNG files in one or both colour schemes, at the
// window's opening size (960 by 680) and at its smallest (800 by 600, with the sidebar shown
// beside the page, the narrowest the page gets).

#include "design/palette.hpp"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace norvale::app::gallery {

enum class WindowSize { opening, smallest };

// The picture's size for `size`: the shell's opening or smallest size, one pixel per point.
QSize pixelSize(WindowSize size);

struct Scenario {
    QString name;
    // The stage (a ShellStage) with the page shown on it.
    std::function<std::unique_ptr<QWidget>()> make;
    // What the scenario is named for, when it may lie below the fold: scrolled into view before
    // the picture is taken. None: the page as it opens.
    std::function<QWidget*(QWidget& stage)> subject = {};
};

// Every scenario, in the order the gallery writes them: the component pages, then the screens.
const std::vector<Scenario>& scenarios();
// The screens: both gates, every wizard step in its frame, the pair step in each pairing state, the
// why-pair popover's content, steps 3 to 6 in each of their states, the supervision step's states
// and the finish step's pills (screen_pages.cpp).
std::vector<Scenario> screenScenarios();
// The dashboard pages, each empty and with content or busy (dashboard_pages.cpp).
std::vector<Scenario> dashboardScenarios();

struct Options {
    QString out;
    std::vector<ColorScheme> schemes;
    std::vector<WindowSize> sizes;
    QStringList only;  // scenario names; empty for all
};

// Reads the tool's arguments (without the program name): --out FOLDER (required),
// --scheme light|dark|both (default both), --size opening|smallest|both (default both),
// --only NAME[,NAME...] (repeatable). The error says what is wrong.
std::expected<Options, QString> parseArguments(const QStringList& arguments);

// `scenario` made in `scheme`, shown at `size`, settled, and its subject (if any) scrolled into
// view: what its picture shows.
std::unique_ptr<QWidget> stage(const Scenario& scenario, ColorScheme scheme, WindowSize size = WindowSize::opening);

// The picture of `scenario` in `scheme` at `size`.
QImage render(const Scenario& scenario, ColorScheme scheme, WindowSize size = WindowSize::opening);

// The file a scenario is written to: "<name>-<light|dark>.png" at the opening size,
// "<name>-<light|dark>-smallest.png" at the smallest.
QString fileName(const QString& scenario, ColorScheme scheme, WindowSize size = WindowSize::opening);

// Writes every chosen scenario in every chosen scheme and size into `options.out` (made when missing) and
// returns the files written; the error names what could not be found or written.
std::expected<QStringList, QString> writeGallery(const Options& options);

}  // namespace norvale::app::gallery
