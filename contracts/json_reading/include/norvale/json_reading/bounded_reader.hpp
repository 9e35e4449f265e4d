#pragma once
// The one JSON reader of the contracts and of the policy library: the tokenising (a quick pass for
// the plain form, then the JSON library's strict parser) and the bounds a hostile text meets, so a
// bound added here holds for both. Each reader keeps its own value model, a sink that receives the
// events of the text, and words the fault this reader reports in its own terms.
//
// Whatever the bounds, text that is not JSON fails: invalid UTF-8, anything but whitespace after the
// value, a comment, a number beyond a double's range. Reading never recurses, so neither deep text
// nor a sink's tree can exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "norvale/json_reading/plain_scanner.hpp"

namespace norvale::json_reading {

struct ReadBounds {
    // Arrays and objects may nest this deep, the outermost value being level 1; 0: any depth.
    int maxDepth = 0;
    // At most this many values (arrays, objects, texts, numbers and literals, each counted once);
    // 0: any number.
    std::size_t maxValues = 0;
};

enum class ReadFaultKind {
    syntax,            // not JSON (invalid UTF-8 and text after the value included)
    numberOutOfRange,  // a number beyond a double's range (1e999)
    tooDeep,           // nesting beyond ReadBounds::maxDepth
    tooManyValues,     // more values than ReadBounds::maxValues
    unreadable,        // the sink could not take the value (memory ran out)
};

struct ReadFault {
    ReadFaultKind kind;
    // Bytes read when the reader stopped: for tooDeep, up to the bracket that opens the level too
    // many. 0 for tooManyValues and unreadable.
    std::size_t offset = 0;
    // syntax and numberOutOfRange: the parser's own description without its "[json.exception...] "
    // tag (it may quote the text); unreadable: the exception's message; otherwise empty.
    std::string description;
};

// Line and column of the point after the first `offset` bytes of `text`: the line counts from 1,
// the column is the count of bytes read on that line (0 before its first). The parser counts the
// end of the text as one more byte read, so `offset` may pass the text's size by one; the column
// then does too.
struct TextPosition {
    std::size_t line;
    std::size_t column;
};
TextPosition positionAt(std::string_view text, std::size_t offset);

// Bytes of `text` up to the opening bracket that nests deeper than `maxDepth` levels, strings
// skipped; the text's size when none does.
std::size_t offsetPastNesting(std::string_view text, int maxDepth);

// The library's message `what` without its "[json.exception.parse_error.101] " tag.
std::string_view withoutLibraryTag(std::string_view what);

namespace detail {

// The parser's events, counted and bounded, passed on to the sink.
template <class BasicJson, class Sink>
class BoundedEvents final : public nlohmann::json_sax<BasicJson> {
    using Base = nlohmann::json_sax<BasicJson>;

public:
    BoundedEvents(std::string_view text, const ReadBounds& bounds, Sink& sink)
        : text_(text), bounds_(bounds), sink_(sink) {}

    bool null() override { return counted() && (sink_.null(), true); }
    bool boolean(bool value) override { return counted() && (sink_.boolean(value), true); }
    bool number_integer(typename Base::number_integer_t value) override {
        return counted() && (sink_.number_integer(value), true);
    }
    bool number_unsigned(typename Base::number_unsigned_t value) override {
        return counted() && (sink_.number_unsigned(value), true);
    }
    bool number_float(typename Base::number_float_t value, const typename Base::string_t&) override {
        return counted() && (sink_.number_float(value), true);
    }
    bool string(typename Base::string_t& value) override { return counted() && (sink_.string(value), true); }
    bool binary(typename Base::binary_t&) override { return false; }  // never in JSON text

    bool start_object(std::size_t) override { return opened() && (sink_.start_object(), true); }
    bool key(typename Base::string_t& key) override {
        sink_.key(key);
        return true;
    }
    bool end_object() override {
        --depth_;
        sink_.end_object();
        return true;
    }
    bool start_array(std::size_t) override { return opened() && (sink_.start_array(), true); }
    bool end_array() override {
        --depth_;
        sink_.end_array();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        const bool outOfRange = dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr;
        fault_ = ReadFault{outOfRange ? ReadFaultKind::numberOutOfRange : ReadFaultKind::syntax, position,
                           std::string(withoutLibraryTag(error.what()))};
        return false;
    }

    // The fault that stopped the reading, or none.
    std::optional<ReadFault>& fault() { return fault_; }

    void restart() {
        values_ = 0;
        depth_ = 0;
        fault_.reset();
    }

private:
    // Counts one more value; false, with the fault, once there are more than the bound.
    bool counted() {
        if (bounds_.maxValues == 0 || ++values_ <= bounds_.maxValues) return true;
        fault_ = ReadFault{ReadFaultKind::tooManyValues, 0, {}};
        return false;
    }

    bool opened() {
        if (!counted()) return false;
        if (bounds_.maxDepth > 0 && depth_ >= bounds_.maxDepth) {
            fault_ = ReadFault{ReadFaultKind::tooDeep, offsetPastNesting(text_, bounds_.maxDepth), {}};
            return false;
        }
        ++depth_;
        return true;
    }

    std::string_view text_;
    const ReadBounds& bounds_;
    Sink& sink_;
    std::size_t values_ = 0;
    int depth_ = 0;
    std::optional<ReadFault> fault_;
};

}  // namespace detail

// Reads the whole of `text` into `sink` as BasicJson's parser (nlohmann::json or ordered_json) reads
// it, within `bounds`; the fault, or none when the sink holds the value.
//
// `sink` takes the events of nlohmann::json_sax without their results (null(), boolean(b),
// number_integer(i), number_unsigned(u), number_float(d), string(s), start_object(), key(s),
// end_object(), start_array(), end_array()) and restart(), which drops what it holds: text of the
// plain form is read in a quick first pass, and when that pass declines the text is read again.
// After a fault the sink holds part of the value and is to be discarded.
template <class BasicJson, class Sink>
std::optional<ReadFault> readJson(std::string_view text, const ReadBounds& bounds, Sink& sink) {
    try {
        detail::BoundedEvents<BasicJson, Sink> events(text, bounds, sink);
        if (scanPlainJson(text, events) == PlainScan::read) return std::nullopt;
        // A bound the plain form reached is reached at the same event by the full parser.
        if (events.fault()) return std::move(*events.fault());
        sink.restart();
        events.restart();
        if (BasicJson::sax_parse(text.begin(), text.end(), &events, BasicJson::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false)) {
            return std::nullopt;
        }
        if (events.fault()) return std::move(*events.fault());
        return ReadFault{ReadFaultKind::syntax, 0, {}};
    } catch (const std::exception& error) {
        // Only the sink's own allocations can throw here; their messages hold nothing of the text.
        return ReadFault{ReadFaultKind::unreadable, 0, error.what()};
    }
}

}  // namespace norvale::json_reading
