#include "design/text.hpp"

#include "design/appearance.hpp"
#include "design/fonts.hpp"

#include <QVariant>

namespace norvale::app {

namespace {

QString escapedRun(const QString& run) {
    QString html = run.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return html;
}

}  // namespace

QString emphasisHtml(const QString& text) {
    const QString marker = QStringLiteral("**");
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf(marker, from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(marker, open + marker.size());
        if (close < 0) break;
        html += escapedRun(text.mid(from, open - from));
        html += QLatin1String("<b>") + escapedRun(text.mid(open + 2, close - open - 2)) + QLatin1String("</b>");
        from = close + marker.size();
    }
    html += escapedRun(text.mid(from));
    html += QLatin1String("</span>");
    return html;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette colors = widget->palette();
    colors.setColor(QPalette::WindowText, color);
    colors.setColor(QPalette::Text, color);
    widget->setPalette(colors);
    // Once: setting the role announces a palette change, which a label that colours itself on such
    // a change would answer by coming back here.
    static constexpr char roleSet[] = "norvaleTextRoleSet";
    if (!widget->property(roleSet).toBool()) {
        widget->setProperty(roleSet, true);
        widget->setForegroundRole(QPalette::WindowText);
    }
}

void setAccessibilityIdentifier(QWidget* widget, const QString& identifier) { widget->setObjectName(identifier); }

void setAccessibilityLabel(QWidget* widget, const QString& label) { widget->setAccessibleName(label); }

DesignLabel::DesignLabel(const QString& text, TextMarkup markup, const QFont& font, PaletteRole role, QWidget* parent)
    : QLabel(parent), markup_(markup), role_(role) {
    setTextFormat(markup == TextMarkup::plain ? Qt::PlainText : Qt::RichText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(font);
    setSourceText(text);
    applyColor();
    connect(&Appearance::shared(), &Appearance::schemeChanged, this, &DesignLabel::applyColor);
}

void DesignLabel::setSourceText(const QString& text) {
    source_ = text;
    setText(markup_ == TextMarkup::plain ? text : emphasisHtml(text));
}

void DesignLabel::setRole(PaletteRole role) {
    role_ = role;
    applyColor();
}

void DesignLabel::applyColor() { setTextColor(this, currentPalette().*role_); }

DesignLabel* fieldLabel(const QString& text) {
    return new DesignLabel(text, TextMarkup::plain, designFont(12, QFont::DemiBold), &VantorPalette::ink);
}

}  // namespace norvale::app
