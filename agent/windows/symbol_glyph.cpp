#include "windows/symbol_glyph.hpp"

#include "windows/card_text.hpp"

#include <QLabel>

#include <array>
#include <utility>

namespace norvale::agent {

namespace {

// Characters of the plain text range (no coloured emoji), so that each takes the colour it is given.
constexpr std::array<std::pair<std::string_view, char16_t>, 14> glyphs{{
    {"chevron.down", u'\u25BE'},                             // ▾
    {"chevron.right", u'\u25B8'},                            // ▸
    {"play.fill", u'\u25B6'},                                // ▶
    {"hourglass", u'\u231B'},                                // ⌛
    {"bubble.left.and.text.bubble.right.fill", u'\u2709'},   // ✉
    {"bolt.fill", u'\u03DF'},                                // ϟ
    {"timer", u'\u25F7'},                                    // ◷
    {"hand.raised.fill", u'\u270B'},                         // ✋
    {"sparkles", u'\u2726'},                                 // ✦
    {"bell.badge.fill", u'\u266A'},                          // ♪
    {"exclamationmark.triangle.fill", u'\u26A0'},            // ⚠
    {"arrow.clockwise", u'\u21BB'},                          // ↻
    {"square.fill", u'\u25A0'},                              // ■
    {"checkmark", u'\u2713'},                                // ✓
}};

}  // namespace

QString symbolGlyph(std::string_view symbolName) {
    for (const auto& [name, glyph] : glyphs) {
        if (name == symbolName) return QString(QChar(glyph));
    }
    return QString(QChar(u'\u25CF'));  // ●
}

QLabel* symbolDisc(std::string_view symbolName, int diameter, const QColor& fill, const QColor& symbolColor,
                   double pointSize, QWidget* parent) {
    auto* disc = new QLabel(parent);
    disc->setTextFormat(Qt::PlainText);
    disc->setAttribute(Qt::WA_TransparentForMouseEvents);
    disc->setFixedSize(diameter, diameter);
    disc->setAlignment(Qt::AlignCenter);
    disc->setFont(cardFont(disc->font(), pointSize, QFont::Bold));
    disc->setText(symbolGlyph(symbolName));
    disc->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: %3px; }")
                            .arg(symbolColor.name(QColor::HexArgb), fill.name(QColor::HexArgb))
                            .arg(diameter / 2));
    return disc;
}

}  // namespace norvale::agent
