#pragma once
// The views ask for their small symbols by name ("chevron.down", "play.fill", ...). The desktop has
// no catalogue of such named symbols, so each name stands for one character drawn in the view's own
// font and colour.

#include <QString>

#include <string_view>

namespace norvale::agent {

// The character drawn for `symbolName`; a small filled circle for a name the agent does not know.
QString symbolGlyph(std::string_view symbolName);

}  // namespace norvale::agent
