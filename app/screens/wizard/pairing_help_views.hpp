#pragma once
// Where a parent gets a pairing code (a line with two links) and why the computer must be paired
// (a pill button with a popover). Both serve the pair step and the settings page. Links open
// through the desktop workspace, handled by the view that owns them, never by a label of its own.

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

#include "wizard/pairing_addresses.hpp"

namespace norvale::app {

class Workspace;

// A piece of text in `accent` that reports a click; what the click does is its owner's business.
class PairingLink final : public QLabel {
    Q_OBJECT

public:
    PairingLink(const QString& text, std::string url, QWidget* parent = nullptr);
    const std::string& url() const { return url_; }

signals:
    void activated(const std::string& url);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyColor();

    std::string url_;
};

// "Get a code from: Web site or Android app", in the font of its surroundings.
class PairingCodeSources final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::string_view webURL = PairingAddresses::web;
    static constexpr std::string_view androidURL = PairingAddresses::androidApp;

    explicit PairingCodeSources(Workspace& workspace, QWidget* parent = nullptr);

    PairingLink* webLink() const { return web_; }
    PairingLink* androidLink() const { return android_; }

    // Reports which link was taken through the live model's beacon, when there is a model, and
    // opens the address either way.
    void open(const std::string& url);

private:
    Workspace& workspace_;
    PairingLink* web_;
    PairingLink* android_;
};

// The popover's content: a heading, three bullet lines and the help link, on the card colour of
// the scheme in force (the popover is a window of its own, outside the page's colours).
class PairingWhyContent final : public QWidget {
    Q_OBJECT

public:
    explicit PairingWhyContent(QWidget* parent = nullptr);
    PairingLink* learnMoreLink() const { return learnMore_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PairingLink* learnMore_;
};

// "Why pair this Mac?" on an accent capsule. Its click opens the popover under it; a click
// outside the popover closes it.
class PairingWhyButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr std::string_view learnMoreURL = PairingAddresses::learnMore;

    explicit PairingWhyButton(Workspace& workspace, QWidget* parent = nullptr);
    ~PairingWhyButton() override;

    bool showing() const { return showing_; }
    // The popover window while it exists; it is made on the first opening.
    QWidget* popover() const { return popover_; }
    PairingWhyContent* content() const { return content_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openPopover();

    Workspace& workspace_;
    bool showing_ = false;
    QPointer<QWidget> popover_;
    PairingWhyContent* content_ = nullptr;
};

}  // namespace norvale::app
