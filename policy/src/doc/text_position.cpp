#include "doc/text_position.hpp"

#include <vector>

#include "doc/read_context.hpp"
#include "norvale/json_reading/bounded_reader.hpp"

namespace norvale::policy::doc {
namespace {

using Members = Json::object_t::Container;

// Walks valid JSON text in step with the tree made of it: the tree keeps every member, repeated
// keys included, in document order, so its n-th value is the text's n-th value. Iterative, since
// values skipped by a reader may nest without limit.
class TextWalk {
public:
    explicit TextWalk(std::string_view text) : text_(text) {}

    std::optional<std::size_t> find(const Json& tree, const Json* target, std::size_t member) {
        struct Open {
            const Json* node;
            std::size_t next;
        };
        std::vector<Open> open;
        const Json* pending = &tree;
        while (true) {
            if (pending != nullptr) {
                const Json& node = *pending;
                pending = nullptr;
                blanks();
                if (node.is_structured()) {
                    ++pos_;  // "{" or "["
                    open.push_back({&node, 0});
                } else {
                    if (node.is_string()) string_token();
                    else scalar_token();
                    if (&node == target) return pos_;
                }
            }
            if (open.empty()) return std::nullopt;
            Open& top = open.back();
            const Json& node = *top.node;
            const std::size_t count =
                node.is_object() ? members(node).size() : node.get_ref<const Json::array_t&>().size();
            blanks();
            if (top.next == count) {
                ++pos_;  // "}" or "]"
                open.pop_back();
                if (&node == target) return pos_;
                continue;
            }
            if (top.next > 0) {
                ++pos_;  // ","
                blanks();
            }
            if (node.is_object()) {
                string_token();
                if (&node == target && top.next == member) return pos_;
                blanks();
                ++pos_;  // ":"
                pending = &members(node)[top.next].second;
            } else {
                pending = &node.get_ref<const Json::array_t&>()[top.next];
            }
            ++top.next;
        }
    }

private:
    static const Members& members(const Json& object) {
        return static_cast<const Members&>(object.get_ref<const Json::object_t&>());
    }

    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }
    void string_token() {
        ++pos_;  // opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\\') ++pos_;
            else if (c == '"') return;
        }
    }
    void scalar_token() {
        while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ']' &&
               text_[pos_] != '}') {
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string position_suffix(std::string_view text, std::size_t consumed) {
    const json_reading::TextPosition position = json_reading::positionAt(text, consumed);
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

std::optional<std::size_t> end_of_value(std::string_view text, const Json& tree, const Json* target,
                                        std::size_t member) {
    if (target == nullptr) return std::nullopt;
    return TextWalk(text).find(tree, target, member);
}

}  // namespace norvale::policy::doc
