#pragma once
// The design's fonts: the system font at a size in points of the design, where a point is one
// device-independent pixel. Qt sizes fonts in typographic points, so the size goes through the
// screen's logical resolution, fractions kept (13.5 stays 13.5).

#include <QFont>

#include <optional>

namespace norvale::app {

// The application font at `size` design points; `weight` absent means regular (no weight set).
QFont designFont(double size, std::optional<QFont::Weight> weight = std::nullopt);

// The system's fixed-width font at `size` design points, for monospaced text.
QFont designMonospacedFont(double size, std::optional<QFont::Weight> weight = std::nullopt);

// The typographic point size that shows `size` device-independent pixels at the screen's logical
// resolution `logicalDpi`.
double typographicPointSize(double size, double logicalDpi);

}  // namespace norvale::app
