#pragma once
// The friendly message a card of the status window shows instead of an empty list (an emoji, a
// title and a subtitle), which card has one, and a card body that switches between its list and
// that message as entries come and go.

#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>

class QLabel;
class QStackedLayout;

namespace norvale::agent {

struct EmptyStateContent {
    QString emoji;
    QString title;
    QString subtitle;

    bool operator==(const EmptyStateContent&) const = default;
};

// The cards of the right panel.
enum class StatusCard { activeApps, appTimers, permissionRequests, recentUpdates };

// The card's message for an empty list; none for "Permission Requests", which is left out instead.
std::optional<EmptyStateContent> emptyStateFor(StatusCard card);

// Whether the card is on the panel with `entries` entries: every card always, except one without an
// empty state, which is there only while it has entries.
bool statusCardShown(StatusCard card, std::size_t entries);

class FriendlyEmptyState final : public QWidget {
    Q_OBJECT

public:
    explicit FriendlyEmptyState(EmptyStateContent content, QWidget* parent = nullptr);

    const EmptyStateContent& content() const { return content_; }
    QLabel* emojiLabel() const { return emoji_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    EmptyStateContent content_;
    QLabel* emoji_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

// A card's body: `list` while there are entries, the card's empty state while there are none.
// Takes ownership of `list`.
class EmptyStateSwitch final : public QWidget {
    Q_OBJECT

public:
    EmptyStateSwitch(EmptyStateContent empty, QWidget* list, QWidget* parent = nullptr);

    // Call on every model change with the list's new length.
    void setEntryCount(std::size_t entries);
    bool showsEmptyState() const;

    FriendlyEmptyState* emptyState() const { return empty_; }
    QWidget* list() const { return list_; }

private:
    QStackedLayout* stack_ = nullptr;
    FriendlyEmptyState* empty_ = nullptr;
    QWidget* list_ = nullptr;
};

}  // namespace norvale::agent
