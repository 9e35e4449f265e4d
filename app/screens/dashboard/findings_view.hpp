#pragma once
// The dashboard's Findings page: what the latest health check found, one row per finding with a
// severity symbol, its title and its detail; a green seal and "No issues detected." when it found
// nothing. Rows are painted by a delegate, so a report of many findings stays cheap to show.

#include <QListWidget>
#include <QStyledItemDelegate>
#include <QWidget>

#include <string>
#include <string_view>

#include "design/dashboard_style.hpp"

namespace norvale::app {

class AppModel;

// What a row's item holds besides its title (the display text).
enum FindingRole : int { findingDetailRole = Qt::UserRole, findingSymbolRole, findingColorRole };

class FindingsView final : public QWidget {
    Q_OBJECT

public:
    struct SeverityMark {
        std::string_view symbol;
        DashboardColor color;
    };
    // Only "critical", exactly as written, is the red octagon; every other word is a warning.
    static SeverityMark markFor(std::string_view severity);

    explicit FindingsView(AppModel& model, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    // The empty state: the seal and its text.
    QWidget* emptyState() const { return empty_; }
    DashboardLabel* emptyText() const { return emptyText_; }

private:
    void showFindings();

    AppModel& model_;
    QListWidget* list_;
    QWidget* empty_;
    DashboardLabel* emptyText_;
};

// Paints a finding row: the symbol in the title style, then the title (headline) over the detail
// (subheadline, secondary colour).
class FindingRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace norvale::app
