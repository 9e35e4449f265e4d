#pragma once
// Stands in for the guidance delegate from the model's start: the banner service is made with the
// model, the delegate only once the session bus proves reachable at launch. Answers that arrive
// before a target is set have no one to go to and are dropped.

#include <string_view>

#include "desktop/banner_posting.hpp"

namespace norvale::agent {

class ForwardingGuidanceDelegate final : public GuidanceBannerDelegate {
public:
    void setTarget(GuidanceBannerDelegate* target) { target_ = target; }

    void bannerAction(std::string_view actionIdentifier, const GuidanceBannerInfo& info) override {
        if (target_ != nullptr) target_->bannerAction(actionIdentifier, info);
    }
    void plainBannerClicked() override {
        if (target_ != nullptr) target_->plainBannerClicked();
    }

private:
    GuidanceBannerDelegate* target_ = nullptr;
};

}  // namespace norvale::agent
