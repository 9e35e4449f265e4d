#pragma once
// One program the daemon blocked: its name, a one-line detail and an "Ask Parent" button that
// calls the caller's `onRequest` once per press. Once a request for the program has been recorded
// the button is disabled, its title unchanged; the request's progress shows only in the detail.

#include <QString>

#include <functional>

#include "core/display_items.hpp"
#include "windows/row_surface.hpp"

class QLabel;

namespace norvale::agent {

class CardButton;
class OneLineLabel;

class PermissionRequestRow final : public RowFrame {
    Q_OBJECT

public:
    static constexpr int verticalPadding = 7;

    PermissionRequestRow(PathPermissionItem request, EMVisualStyle style, std::function<void()> onRequest,
                         QWidget* parent = nullptr);

    // "Ask Parent", through the translation lookup, in every state.
    static QString askButtonTitle();
    static bool asksEnabled(const PathPermissionItem& request) { return request.canRequestPermission; }

    const PathPermissionItem& request() const { return request_; }
    CardButton* askButton() const { return askButton_; }
    QLabel* nameLabel() const { return name_; }
    OneLineLabel* detailLabel() const { return detail_; }

private:
    PathPermissionItem request_;
    std::function<void()> onRequest_;
    QLabel* name_ = nullptr;
    OneLineLabel* detail_ = nullptr;
    CardButton* askButton_ = nullptr;
};

}  // namespace norvale::agent
