#pragma once
// The wizard's time step: the computer's local time and zone beside the approved zone, a picker of
// a fixed list of zones, and the button that saves the picked one as the approved zone. The time is
// read when the step is drawn, never on a timer.

#include <QComboBox>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class BarSlot;
class DesignLabel;
class InfoBarView;
class VantorButton;

class TimeAndZoneStepView final : public QWidget {
    Q_OBJECT

public:
    // What the left column shows: the time now, the computer's zone, the user's locale ("en_US").
    struct LocalFacts {
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        std::string zone = currentZone();
        std::string locale = userLocale();
    };

    static constexpr std::array<std::string_view, 13> availableTimezones{
        "America/Los_Angeles", "America/Denver", "America/Chicago", "America/New_York", "America/Anchorage",
        "Pacific/Honolulu",    "Europe/London",  "Europe/Paris",    "Europe/Berlin",    "Asia/Tokyo",
        "Asia/Shanghai",       "Australia/Sydney", "UTC"};

    static std::string currentZone();
    static std::string userLocale();
    // `moment` in `zone`, in the medium date and medium time styles of `locale`.
    static QString localTimeText(std::chrono::system_clock::time_point moment, const std::string& zone,
                                 const std::string& locale);
    // "<zone> (<its standard name in `locale`>)"; the parentheses stay empty when the zone has no name.
    static QString zoneLineText(const std::string& zone, const std::string& locale);

    // Over this computer's time, zone and locale.
    explicit TimeAndZoneStepView(AppModel& model, QWidget* parent = nullptr);
    TimeAndZoneStepView(AppModel& model, LocalFacts facts, QWidget* parent = nullptr);

    // The picker's value, which may be none of its items.
    const std::string& selectedTimezone() const { return selectedTimezone_; }
    void setSelectedTimezone(std::string identifier);

    DesignLabel* localTime() const { return localTime_; }
    DesignLabel* zoneLine() const { return zoneLine_; }
    DesignLabel* approvedZone() const { return approvedZone_; }
    QComboBox* picker() const { return picker_; }
    VantorButton* updateButton() const { return updateButton_; }
    // None unless shown.
    InfoBarView* successBar() const;
    InfoBarView* saveErrorBar() const;

private:
    void showFacts();
    void showOutcome();

    AppModel& model_;
    LocalFacts facts_;
    std::string selectedTimezone_;
    DesignLabel* localTime_;
    DesignLabel* zoneLine_;
    DesignLabel* approvedZone_;
    QComboBox* picker_;
    VantorButton* updateButton_;
    BarSlot* successSlot_;
    BarSlot* saveErrorSlot_;
};

}  // namespace norvale::app
