#pragma once
// The window's sidebar: the pages in four sections, each row a symbol and a label, the Findings row
// with a count badge. The selection is the shell's: the sidebar reports every change of it.

#include <QListWidget>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "shell/navigation_item.hpp"

class QLabel;

namespace norvale::app {

class SidebarView final : public QListWidget {
    Q_OBJECT

public:
    using SelectionChanged = std::function<void(std::optional<NavigationItem>)>;

    explicit SidebarView(QWidget* parent = nullptr);

    // Called after every change of the selection, the sidebar's own and select()'s alike.
    void onSelectionChanged(SelectionChanged changed) { changed_ = std::move(changed); }

    std::optional<NavigationItem> selection() const;
    void select(std::optional<NavigationItem> item);

    // The count on the Findings row; no badge for none.
    void setFindingsCount(std::size_t count);
    // The badge's text; empty while there is no badge.
    QString findingsBadge() const;

    QListWidgetItem* rowOf(NavigationItem item) const;
    QSize sizeHint() const override;

private:
    // The chosen row's symbol, label and badge take the selection's text colour over its fill;
    // the other rows' symbols are in the accent, their words in the window text.
    void showSelectionColours();

    struct RowParts {
        NavigationItem item;
        QWidget* symbol;
        std::vector<QLabel*> words;
    };

    SelectionChanged changed_;
    QLabel* findingsBadge_ = nullptr;
    std::vector<RowParts> rows_;
};

}  // namespace norvale::app
