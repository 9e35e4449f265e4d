#include "windows/status_view_state.hpp"

#include "windows/visual_style_setting.hpp"

namespace norvale::agent {

bool desktopReducesTransparency() { return false; }

StatusViewState initialStatusViewState(const VisualStyleSetting& style,
                                       const ReduceTransparencyReading& reduceTransparency) {
    return StatusViewState{
        .storedStyleRaw = style.storedStyleRaw(),
        .reduceTransparency = reduceTransparency ? reduceTransparency() : desktopReducesTransparency(),
        .expansion = StatusViewExpansion{},
    };
}

}  // namespace norvale::agent
