#include "presentation/alert_popup_presenting.hpp"

namespace norvale::agent {

std::string_view popupOutcomeText(PopupOutcome outcome) {
    switch (outcome) {
        case PopupOutcome::notNeeded: return "not_needed";
        case PopupOutcome::shown: return "shown";
        case PopupOutcome::noScreen: return "no_screen";
        case PopupOutcome::notVisible: return "not_visible";
    }
    return "not_needed";
}

}  // namespace norvale::agent
