#pragma once
// A container that draws a card or a pill of the agent's looks behind its children: the widget form
// of `glassCard` and `glassCapsule`. Give it a layout and put the content in it.

#include <QWidget>
#include <optional>

#include "windows/glass_surface.hpp"

namespace norvale::agent {

class GlassFrame : public QWidget {
    Q_OBJECT

public:
    static GlassFrame* card(EMVisualStyle style, double cornerRadius, std::optional<QColor> tint = std::nullopt,
                            QWidget* parent = nullptr);
    static GlassFrame* capsule(EMVisualStyle style, std::optional<QColor> tint = std::nullopt,
                               bool interactive = false, QWidget* parent = nullptr);

    void setVisualStyle(EMVisualStyle style);
    EMVisualStyle visualStyle() const { return style_; }
    // The surface as it is drawn with the current palette.
    GlassSurface surface() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GlassFrame(GlassSurface::Shape shape, EMVisualStyle style, double cornerRadius, std::optional<QColor> tint,
               bool interactive, QWidget* parent);

    GlassSurface::Shape shape_;
    EMVisualStyle style_;
    double cornerRadius_;
    std::optional<QColor> tint_;
    bool interactive_;
};

}  // namespace norvale::agent
