#include "doc/read_context.hpp"

#include "doc/writer.hpp"

namespace norvale::policy::doc {

bool ReadContext::enter(const Json& value) {
    if (++depth_ > kMaxReadDepth) {
        return fail(value, "nesting deeper than " + std::to_string(kMaxReadDepth) + " levels");
    }
    return true;
}

bool ReadContext::fail(const Json& value, std::string_view message) {
    if (!error_.empty()) return false;
    failed_value_ = &value;
    return record(message);
}

bool ReadContext::fail(const Json& object, std::size_t member, std::string_view message) {
    if (!error_.empty()) return false;
    failed_value_ = &object;
    failed_member_ = member;
    return record(message);
}

bool ReadContext::record(std::string_view message) {
    if (!error_.empty()) return false;  // the first failure is the one reported
    error_.assign(message);
    if (!path_.empty()) {
        error_.append(" at ");
        bool first = true;
        for (const Segment& segment : path_) {
            if (segment.is_index) {
                error_.append("[").append(std::to_string(segment.index)).append("]");
            } else {
                if (!first) error_.push_back('.');
                error_.append(segment.key);
            }
            first = false;
        }
    }
    return false;
}

void ReadContext::finish_taking() {
    for (const auto& [from, to] : taken_) {
        // The tree is the reader's own (see allow_taking), so its values may be changed.
        *to = std::move(const_cast<Json&>(*from));
        normalize_in_place(*to);
    }
    taken_.clear();
}

bool ReadContext::invalid_type(const Json& got, std::string_view expected) {
    std::string message = "invalid type: " + describe_value(got) + ", expected ";
    message.append(expected);
    return fail(got, message);
}

std::string describe_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: {
            JsonWriter writer;
            writer.number(value.get<double>());
            return "floating point `" + writer.take() + "`";
        }
        case Json::value_t::string: {
            // A hostile value must not make the error text huge: show its start only.
            constexpr std::size_t kShown = 64;
            std::string_view shown = value.get_ref<const std::string&>();
            const bool cut = shown.size() > kShown;
            if (cut) {
                std::size_t end = kShown;
                while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
                shown = shown.substr(0, end);
            }
            std::string text = "string ";
            append_json_string(text, shown);
            if (cut) text.append("...");
            return text;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace norvale::policy::doc
