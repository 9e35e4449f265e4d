#pragma once
// Table-test helpers for the engine's documents: a case is a text and what reading it must give (the
// record written back when reading succeeds, else the error text).

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "doc/document.hpp"

namespace norvale::policy::testing_support {

struct DocumentCase {
    const char* name;
    std::string text;
    std::string expected;  // the record written back when reading succeeds, else the error text
};

inline void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

inline std::string case_name(const testing::TestParamInfo<DocumentCase>& info) { return info.param.name; }

// Reads `text` as a T and writes it back, or gives the error text.
template <class T>
std::string read_then_write(const std::string& text) {
    auto record = doc::read_document<T>(text);
    return record ? doc::write_json(*record) : record.error().message;
}

// `text` with the first `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace norvale::policy::testing_support
