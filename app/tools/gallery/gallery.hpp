#pragma once
// The screen gallery: named scenarios, each a widget that shows one screen or page of components,
// rendered at the window's opening size (960 by 680) into PNG files, in one or both colour schemes.

#include "design/palette.hpp"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace norvale::app::gallery {

inline constexpr int kGalleryWidth = 960;
inline constexpr int kGalleryHeight = 680;

struct Scenario {
    QString name;
    std::function<std::unique_ptr<QWidget>()> make;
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
    QStringList only;  // scenario names; empty for all
};

// Reads the tool's arguments (without the program name): --out FOLDER (required),
// --scheme light|dark|both (default both), --only NAME[,NAME...] (repeatable). The error says what is wrong.
std::expected<Options, QString> parseArguments(const QStringList& arguments);

// `scenario` drawn in `scheme`, 960 by 680.
QImage render(const Scenario& scenario, ColorScheme scheme);

// The file a scenario is written to: "<name>-<light|dark>.png".
QString fileName(const QString& scenario, ColorScheme scheme);

// Writes every chosen scenario in every chosen scheme into `options.out` (made when missing) and
// returns the files written; the error names what could not be found or written.
std::expected<QStringList, QString> writeGallery(const Options& options);

}  // namespace norvale::app::gallery
