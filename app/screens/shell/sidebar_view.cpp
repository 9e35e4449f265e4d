#include "shell/sidebar_view.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "design/fonts.hpp"
#include "design/symbols.hpp"

namespace norvale::app {

namespace {

constexpr int itemRole = Qt::UserRole + 1;

// The list keeps clear of the sidebar's edges, as a desktop sidebar does; the rows' contents and the
// section titles share one inset inside it, and each section but the first stands apart from the
// one above.
constexpr int listMargin = 10;
constexpr int contentInset = 8;
constexpr int rowPadding = 3;
constexpr int sectionGap = 12;

struct Row {
    const char* section;
    const char* label;
    const char* symbol;
    NavigationItem item;
};

constexpr Row sidebarRows[] = {
    {"Onboarding", "Setup Guide", "sparkles", NavigationItem::setup},
    {"Dashboard", "Overview", "macwindow", NavigationItem::overview},
    {"Dashboard", "Findings", "exclamationmark.triangle", NavigationItem::findings},
    {"Inspection", "Accounts", "person.2", NavigationItem::accounts},
    {"Inspection", "Services", "gearshape.2", NavigationItem::services},
    {"Management", "Repair", "wrench.and.screwdriver", NavigationItem::repair},
    {"Management", "Settings", "gear", NavigationItem::settings},
};

// A section's title over its rows, in the colour of text that cannot be chosen.
QWidget* sectionTitle(const char* section, bool first) {
    auto* title = new QLabel(QString::fromLatin1(section));
    title->setObjectName(QStringLiteral("SidebarSectionTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(designFont(11, QFont::DemiBold));
    title->setContentsMargins(contentInset, first ? 0 : sectionGap, contentInset, rowPadding);
    title->setEnabled(false);
    return title;
}

}  // namespace

SidebarView::SidebarView(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("Sidebar"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMinimumWidth(200);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(listMargin, listMargin, listMargin, listMargin);
    // The margins are the list's own ground, not the window's.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    const char* section = "";
    for (const Row& row : sidebarRows) {
        if (QString::fromLatin1(row.section) != QString::fromLatin1(section)) {
            const bool first = section[0] == '\0';
            section = row.section;
            auto* header = new QListWidgetItem(this);
            header->setFlags(Qt::NoItemFlags);
            header->setData(Qt::AccessibleTextRole, QString::fromLatin1(section));
            QWidget* title = sectionTitle(section, first);
            header->setSizeHint(title->sizeHint());
            setItemWidget(header, title);
        }
        auto* item = new QListWidgetItem(this);
        item->setData(itemRole, static_cast<int>(row.item));
        item->setData(Qt::AccessibleTextRole, QString::fromLatin1(row.label));

        auto* cell = new QWidget();
        auto* layout = new QHBoxLayout(cell);
        layout->setContentsMargins(contentInset, rowPadding, contentInset, rowPadding);
        layout->setSpacing(6);
        const NavigationItem navigation = row.item;
        auto* symbol = new SymbolView(row.symbol, 13, [this, navigation] {
            return QApplication::palette().color(selection() == navigation ? QPalette::HighlightedText : QPalette::Highlight);
        });
        layout->addWidget(symbol);
        auto* label = new QLabel(QString::fromLatin1(row.label));
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        rows_.push_back({row.item, symbol, {label}});
        layout->addStretch();
        if (row.item == NavigationItem::findings) {
            findingsBadge_ = new QLabel();
            findingsBadge_->setObjectName(QStringLiteral("FindingsBadge"));
            findingsBadge_->setTextFormat(Qt::PlainText);
            findingsBadge_->setFont(designFont(11, QFont::DemiBold));
            findingsBadge_->hide();
            layout->addWidget(findingsBadge_);
            rows_.back().words.push_back(findingsBadge_);
        }
        item->setSizeHint(cell->sizeHint());
        setItemWidget(item, cell);
    }

    showSelectionColours();
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        showSelectionColours();
        if (changed_) changed_(selection());
    });
}

void SidebarView::showSelectionColours() {
    const std::optional<NavigationItem> chosen = selection();
    for (const RowParts& row : rows_) {
        const bool selected = row.item == chosen;
        for (QLabel* words : row.words) {
            words->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
            words->update();
        }
        row.symbol->update();
    }
}

std::optional<NavigationItem> SidebarView::selection() const {
    const auto chosen = selectedItems();
    if (chosen.isEmpty()) return std::nullopt;
    return static_cast<NavigationItem>(chosen.front()->data(itemRole).toInt());
}

QListWidgetItem* SidebarView::rowOf(NavigationItem item) const {
    for (int index = 0; index < count(); ++index) {
        QListWidgetItem* row = this->item(index);
        if (row->data(itemRole).isValid() && static_cast<NavigationItem>(row->data(itemRole).toInt()) == item) return row;
    }
    return nullptr;
}

void SidebarView::select(std::optional<NavigationItem> item) {
    if (item == selection()) return;
    if (!item) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    setCurrentItem(rowOf(*item));
}

void SidebarView::setFindingsCount(std::size_t count) {
    if (count == 0) {
        findingsBadge_->clear();
        findingsBadge_->hide();
        return;
    }
    findingsBadge_->setText(QString::number(count));
    findingsBadge_->show();
}

QString SidebarView::findingsBadge() const { return findingsBadge_->isHidden() ? QString() : findingsBadge_->text(); }

QSize SidebarView::sizeHint() const { return {220, QListWidget::sizeHint().height()}; }

}  // namespace norvale::app
