#pragma once
// The surface that every row of the status window's cards sits on: a faint rounded rectangle of
// the text colour, with a fine light edge in the glass look. `RowFrame` is its widget; a row puts
// its content in the frame's layout, inside the row's padding.

#include <QWidget>

#include "windows/glass_surface.hpp"
#include "windows/visual_style.hpp"

namespace norvale::agent {

// Corner radius 8; the text colour at opacity 0.045 (glass) or 0.03 (regular); a 0.5 wide edge of
// white at opacity 0.1 in the glass look only.
GlassSurface rowSurface(EMVisualStyle style, const SurfaceColors& colors);

class RowFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr int horizontalPadding = 10;

    // The content goes in a layout set on the frame, whose margins are the row's padding:
    // `horizontalPadding` left and right, `verticalPadding` top and bottom.
    RowFrame(EMVisualStyle style, int verticalPadding, QWidget* parent = nullptr);

    EMVisualStyle visualStyle() const { return style_; }
    void setVisualStyle(EMVisualStyle style);
    int verticalPadding() const { return verticalPadding_; }
    // The surface as drawn with the current palette.
    GlassSurface surface() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EMVisualStyle style_;
    int verticalPadding_;
};

}  // namespace norvale::agent
