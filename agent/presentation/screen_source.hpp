#pragma once
// The screens the popup and the overlay are placed on, behind an interface so that tests can take
// every screen away.

#include <QRect>
#include <optional>
#include <vector>

namespace norvale::agent {

struct ScreenArea {
    QRect frame{};      // the whole screen
    QRect available{};  // without the panels and docks of the desktop

    bool operator==(const ScreenArea&) const = default;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual std::optional<ScreenArea> primaryScreen() const = 0;
    virtual std::vector<ScreenArea> allScreens() const = 0;
};

// The screens of the running Qt application.
class QtScreenSource final : public ScreenSource {
public:
    std::optional<ScreenArea> primaryScreen() const override;
    std::vector<ScreenArea> allScreens() const override;
};

}  // namespace norvale::agent
