#pragma once
// Compact JSON text, written straight into a string: no whitespace, "/" and non-ASCII text as they
// are, control characters escaped. Every document the engine writes goes through here.

#include <cstdint>
#include <string>
#include <string_view>

#include "doc/json.hpp"

namespace norvale::policy::doc {

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the innermost object.
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);
    void string(std::string_view value);
    // A whole JSON value, written compactly with its members in stored order.
    void value(const Json& value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate();

    std::string out_;
    bool need_comma_ = false;
};

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

}  // namespace norvale::policy::doc
