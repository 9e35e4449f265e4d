#pragma once
// One line of the Overview's diagnostic box: what is checked, then a green tick and "OK" or a red
// cross and "Error".

#include <QWidget>

#include "design/dashboard_style.hpp"

namespace norvale::app {

class SymbolView;

class StatusRow final : public QWidget {
    Q_OBJECT

public:
    StatusRow(const QString& label, bool isGood, QWidget* parent = nullptr);

    void setGood(bool isGood);
    bool isGood() const { return isGood_; }

    DashboardLabel* label() const { return label_; }
    DashboardLabel* word() const { return word_; }
    // The symbol shown now: "checkmark.circle.fill" or "xmark.circle.fill".
    const SymbolView* symbol() const;

private:
    bool isGood_ = false;
    DashboardLabel* label_;
    SymbolView* good_;
    SymbolView* bad_;
    DashboardLabel* word_;
};

}  // namespace norvale::app
