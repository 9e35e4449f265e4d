#pragma once
// A status message bar: the severity's symbol and colours, a title, an optional message, and a
// compact secondary button when the caller gives both its title and its action.

#include "design/palette.hpp"
#include "design/text.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

namespace norvale::app {

class MessageText;
class VantorButton;

enum class InfoBarSeverity { info, success, warning, error };

struct InfoBarTone {
    std::string_view symbol;
    PaletteRole icon;
    PaletteRole background;
    PaletteRole border;
};
InfoBarTone infoBarTone(InfoBarSeverity severity);

class InfoBarView final : public QWidget {
    Q_OBJECT

public:
    // The title and message are shown as given (a message of many lines shortened, with a link to
    // all of it); the button only when both `actionTitle` and `action` are.
    InfoBarView(InfoBarSeverity severity, const QString& title, const QString& message,
                std::optional<QString> actionTitle = std::nullopt, std::function<void()> action = {},
                QWidget* parent = nullptr);

    InfoBarSeverity severity() const { return severity_; }
    DesignLabel* title() const { return title_; }
    // None when the message is empty.
    DesignLabel* message() const { return message_; }
    MessageText* messageText() const { return messageText_; }
    // None unless both an action title and an action were given.
    VantorButton* actionButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InfoBarSeverity severity_;
    std::function<void()> action_;
    DesignLabel* title_;
    DesignLabel* message_ = nullptr;
    MessageText* messageText_ = nullptr;
    VantorButton* button_ = nullptr;
};

}  // namespace norvale::app
