#include "norvale/contracts/coding/record.hpp"

namespace norvale::contracts::coding {
namespace {

std::string_view typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a real number";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        default: return "an unreadable value";
    }
}

}  // namespace

std::string Context::path() const {
    std::string out;
    for (const Segment& segment : path_) {
        if (segment.isIndex) {
            out.append("[").append(std::to_string(segment.index)).append("]");
        } else {
            if (!out.empty()) out.push_back('.');
            out.append(segment.key);
        }
    }
    return out;
}

std::string Context::where() const {
    if (path_.empty()) return "the document";
    std::string quoted(1, '"');
    quoted.append(path()).push_back('"');
    return quoted;
}

bool Context::fail(CodingErrorKind kind, std::string message) {
    error_ = CodingError{kind, path(), std::move(message)};
    return false;
}

bool Context::missingKey() { return fail(CodingErrorKind::missingKey, "required key " + where() + " is missing"); }

bool Context::missingValue() { return fail(CodingErrorKind::missingValue, where() + " is null but needs a value"); }

bool Context::wrongType(const Json& found, std::string_view expected) {
    std::string message = where() + " holds ";
    message.append(typeName(found)).append(", expected ").append(expected);
    return fail(CodingErrorKind::wrongType, std::move(message));
}

bool Context::corrupted(std::string message) { return fail(CodingErrorKind::corruptedData, std::move(message)); }

bool Context::tooLarge(std::string_view number) {
    std::string message = where() + " holds ";
    message.append(number).append(", which does not fit a signed 64-bit integer");
    return fail(CodingErrorKind::corruptedData, std::move(message));
}

bool Context::outOfRange(std::string_view number, std::string_view range) {
    std::string message = where() + " holds ";
    message.append(number).append(", outside the range ").append(range);
    return fail(CodingErrorKind::corruptedData, std::move(message));
}

bool Context::notFinite() {
    return fail(CodingErrorKind::invalidValue, where() + " holds a real number that is not finite");
}

}  // namespace norvale::contracts::coding
