#pragma once
// What a limit counts: "app", "group", "device", "global" or "web". A policy holds a limit for
// nearly every rule, so a kind is held as one pointer to a text kept once for the whole process
// rather than as a text of its own; it reads back exactly as it was given.

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace norvale::policy {

class LimitKind {
public:
    // The empty kind.
    LimitKind();
    // Implicit, as assigning the text itself. The compiler only ever gives the five kinds above; any
    // other text (kept for code that builds limits by hand) is kept once for the process's life.
    LimitKind(std::string_view text);
    LimitKind(const char* text) : LimitKind(std::string_view(text)) {}
    LimitKind(const std::string& text) : LimitKind(std::string_view(text)) {}

    static LimitKind app();
    static LimitKind group();
    static LimitKind device();
    static LimitKind global();
    static LimitKind web();

    const std::string& text() const { return *text_; }
    operator const std::string&() const { return *text_; }
    bool empty() const { return text_->empty(); }

    // Equal kinds share their text, so kinds compare by where their text is.
    template <std::same_as<LimitKind> Other>
    friend bool operator==(const LimitKind& a, const Other& b) {
        return a.text_ == b.text_;
    }
    friend bool operator==(const LimitKind& a, std::string_view b) { return *a.text_ == b; }

    friend std::string operator+(const LimitKind& kind, std::string_view tail) {
        std::string joined = *kind.text_;
        joined += tail;
        return joined;
    }
    friend std::ostream& operator<<(std::ostream& out, const LimitKind& kind) { return out << *kind.text_; }

private:
    explicit LimitKind(const std::string* text) : text_(text) {}

    const std::string* text_;  // never null; one text per distinct kind
};

}  // namespace norvale::policy
