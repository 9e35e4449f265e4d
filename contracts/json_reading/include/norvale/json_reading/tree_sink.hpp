#pragma once
// A sink for readJson that builds a tree of BasicJson values without recursion, so that deep text
// cannot exhaust the stack. How an object holds its members is each reader's own (`Objects`):
//
//   BasicJson* place(BasicJson& object, std::string&& key, BasicJson&& value);  // the member's value
//   void opened(BasicJson& object, std::size_t depth);  // a new, empty object; the root is at depth 0
//   void closed(BasicJson& object, std::size_t depth);  // all of its members are placed

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norvale::json_reading {

template <class BasicJson, class Objects>
class TreeSink {
public:
    explicit TreeSink(Objects objects = {}) : objects_(std::move(objects)) {}

    void null() { add(BasicJson(nullptr)); }
    void boolean(bool value) { add(BasicJson(value)); }
    void number_integer(std::int64_t value) { add(BasicJson(value)); }
    void number_unsigned(std::uint64_t value) { add(BasicJson(value)); }
    void number_float(double value) { add(BasicJson(value)); }
    void string(std::string& value) { add(BasicJson(std::move(value))); }

    void start_object() {
        BasicJson* object = add(BasicJson::object());
        objects_.opened(*object, open_.size());
        open_.push_back(object);
    }
    void key(std::string& key) { pendingKey_ = std::move(key); }
    void end_object() {
        BasicJson* object = open_.back();
        open_.pop_back();
        objects_.closed(*object, open_.size());
    }
    void start_array() { open_.push_back(add(BasicJson::array())); }
    void end_array() { open_.pop_back(); }

    void restart() {
        root_ = BasicJson();
        open_.clear();
    }

    BasicJson takeRoot() { return std::move(root_); }

private:
    BasicJson* add(BasicJson&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        BasicJson& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.template get_ref<typename BasicJson::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        return objects_.place(parent, std::move(pendingKey_), std::move(value));
    }

    Objects objects_;
    BasicJson root_;
    std::vector<BasicJson*> open_;  // the arrays and objects not yet closed, innermost last
    std::string pendingKey_;
};

}  // namespace norvale::json_reading
