#pragma once
// Our texts (UTF-8 bytes) as Qt's.

#include <QString>

#include <string_view>

namespace norvale::agent {

// `text` as a QString; invalid UTF-8 becomes U+FFFD.
inline QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace norvale::agent
