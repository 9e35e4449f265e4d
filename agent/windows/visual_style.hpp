#pragma once
// The agent's two looks ("glass" and "regular") and its brand colours, shared by every view.

#include <QColor>
#include <array>
#include <optional>
#include <string_view>

namespace norvale::agent {

enum class EMVisualStyle { glass, regular };

namespace VisualStyle {

inline constexpr std::array<EMVisualStyle, 2> allCases{EMVisualStyle::glass, EMVisualStyle::regular};

// The per-user setting that holds the child's choice, and its value when absent.
inline constexpr std::string_view settingKey = "norvale.em.visualStyle";
inline constexpr std::string_view defaultText = "glass";

std::string_view text(EMVisualStyle style);
// Only the exact texts "glass" and "regular" make a style ("Glass" and "" make none).
std::optional<EMVisualStyle> fromText(std::string_view text);

}  // namespace VisualStyle

// The eight brand colours, opaque sRGB.
namespace BrandTheme {
QColor purple();
QColor purpleLight();
QColor cyan();
QColor green();
QColor mint();
QColor amber();
QColor orange();
QColor red();
}  // namespace BrandTheme

}  // namespace norvale::agent
