#pragma once
// The two-colour gradients of the time ring: the colours from the used share of a daily limit,
// drawn linear from the top-leading to the bottom-trailing corner with the colours spread evenly.

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

namespace norvale::agent {

struct BrandGradient {
    QColor first;
    QColor last;

    bool operator==(const BrandGradient&) const = default;

    // The gradient across `rect`, top-leading to bottom-trailing.
    QLinearGradient across(const QRectF& rect) const;
};

namespace BrandTheme {

// `usedShare` is used seconds over the daily limit: from 0.85 red to orange, from 0.6 amber to
// orange, anything else (below 0.6, or not a number) purple to cyan.
BrandGradient quotaGradient(double usedShare);

}  // namespace BrandTheme

}  // namespace norvale::agent
