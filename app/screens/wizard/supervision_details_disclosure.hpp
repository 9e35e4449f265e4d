#pragma once
// "What this does" under a supervision choice: a header the parent clicks to open or close a list
// of bullets. Whether it is open is the disclosure's own view state; it starts closed each time the
// step is made.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <vector>

namespace norvale::app {

class DesignLabel;
class SymbolView;

class SupervisionDetailsDisclosure final : public QWidget {
    Q_OBJECT

public:
    explicit SupervisionDetailsDisclosure(std::vector<QString> bullets, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    QAbstractButton* header() const { return header_; }
    // "chevron.up" while open, "chevron.down" while closed.
    const std::string& chevron() const;
    // The bullet texts as listed, in order; the list is shown only while open.
    const std::vector<DesignLabel*>& bulletLabels() const { return bulletLabels_; }
    QWidget* bulletList() const { return list_; }

signals:
    void expandedChanged(bool expanded);

private:
    bool expanded_ = false;
    QAbstractButton* header_;
    SymbolView* chevronUp_;
    SymbolView* chevronDown_;
    QWidget* list_;
    std::vector<DesignLabel*> bulletLabels_;
};

}  // namespace norvale::app
