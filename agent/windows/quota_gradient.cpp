#include "windows/quota_gradient.hpp"

#include "windows/visual_style.hpp"

namespace norvale::agent {

QLinearGradient BrandGradient::across(const QRectF& rect) const {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0.0, first);
    gradient.setColorAt(1.0, last);
    return gradient;
}

BrandGradient BrandTheme::quotaGradient(double usedShare) {
    // Written as "at least" tests so that a share that is not a number falls through to the calm end.
    if (usedShare >= 0.85) return BrandGradient{BrandTheme::red(), BrandTheme::orange()};
    if (usedShare >= 0.6) return BrandGradient{BrandTheme::amber(), BrandTheme::orange()};
    return BrandGradient{BrandTheme::purple(), BrandTheme::cyan()};
}

}  // namespace norvale::agent
