#include "presentation/screen_source.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace norvale::agent {
namespace {

ScreenArea areaOf(const QScreen& screen) { return {screen.geometry(), screen.availableGeometry()}; }

}  // namespace

std::optional<ScreenArea> QtScreenSource::primaryScreen() const {
    const auto* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return areaOf(*screen);
}

std::vector<ScreenArea> QtScreenSource::allScreens() const {
    std::vector<ScreenArea> areas;
    for (const auto* screen : QGuiApplication::screens()) areas.push_back(areaOf(*screen));
    return areas;
}

}  // namespace norvale::agent
