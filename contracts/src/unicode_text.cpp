#include "norvale/contracts/unicode_text.hpp"

#include "norvale/contracts/ascii_text.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace norvale::contracts::UnicodeText {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The code point that starts at `at` and its length; a negative code point for ill-formed bytes.
std::pair<UChar32, std::size_t> decodeAt(std::string_view text, std::size_t at) {
    const auto window = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - at));
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(text.data() + at, i, window, c);
    return {c, static_cast<std::size_t>(i)};
}

std::pair<UChar32, std::size_t> decodeBefore(std::string_view text, std::size_t end) {
    const std::size_t base = end >= 4 ? end - 4 : 0;
    int32_t i = static_cast<int32_t>(end - base);
    const int32_t stop = i;
    UChar32 c = 0;
    U8_PREV(text.data() + base, 0, i, c);
    return {c, static_cast<std::size_t>(stop - i)};
}

bool isSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto [c, length] = decodeAt(text, start);
        if (!isSpace(c)) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const auto [c, length] = decodeBefore(text, end);
        if (!isSpace(c)) break;
        end -= length;
    }
    return text.substr(start, end - start);
}

std::string lowercased(std::string_view text) {
    // Most names the guard compares (program names, paths, hosts) are ASCII, whose lower case is
    // A-Z alone, and asked for at every start: the case mapping of the full character set is for the rest.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return ascii::lowercased(text);
    }
    std::string out;
    toUnicode(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return toUnicode(a).caseCompare(toUnicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return false;
    const icu::UnicodeString left = nfd->normalize(toUnicode(a), status);
    const icu::UnicodeString right = nfd->normalize(toUnicode(b), status);
    return U_SUCCESS(status) && left == right;
}

namespace {

// Calls `onBreak` with the byte offset of the end of each user-perceived character, in order, until
// it returns false. The break iterator walks the UTF-8 bytes themselves, so offsets are byte offsets.
template <class OnBreak>
void forEachCharacterEnd(std::string_view text, OnBreak onBreak) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) breaks->setText(utext, status);
    if (U_SUCCESS(status)) {
        for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
            if (!onBreak(static_cast<std::size_t>(at))) break;
        }
    } else {
        // Only on allocation failure: count code points instead.
        for (std::size_t at = 0; at < text.size();) {
            at += decodeAt(text, at).second;
            if (!onBreak(at)) break;
        }
    }
    utext_close(utext);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view firstCharacter(std::string_view text) {
    std::size_t end = 0;
    forEachCharacterEnd(text, [&](std::size_t at) {
        end = at;
        return false;
    });
    return text.substr(0, end);
}

std::string_view prefixOfCharacters(std::string_view text, std::size_t count) {
    // No text of `count` bytes or fewer can hold more than `count` characters.
    if (text.size() <= count) return text;
    std::size_t end = 0;
    std::size_t taken = 0;
    forEachCharacterEnd(text, [&](std::size_t at) {
        if (taken == count) return false;
        end = at;
        ++taken;
        return true;
    });
    return text.substr(0, end);
}

bool containsWhiteSpace(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = decodeAt(text, at);
        if (isSpace(c)) return true;
        at += length;
    }
    return false;
}

std::weak_ordering compareIgnoringCaseInLocale(std::string_view a, std::string_view b) {
    // One collator for the process, made for the locale current at first use; ICU collators are
    // not safe to share between threads, so each comparison works on a clone.
    static const std::unique_ptr<icu::Collator> prototype = [] {
        // The C and POSIX locales name no language; their ICU form orders by code point, in which
        // case is never ignored, so they get the root collation.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) collator.reset();
        else collator->setStrength(icu::Collator::SECONDARY);
        return collator;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = UCOL_EQUAL;
    if (prototype) {
        std::unique_ptr<icu::Collator> collator(prototype->clone());
        result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    }
    if (!prototype || U_FAILURE(status)) {
        const int folded = toUnicode(a).caseCompare(toUnicode(b), U_FOLD_CASE_DEFAULT);
        return folded < 0 ? std::weak_ordering::less : folded > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    return result == UCOL_LESS ? std::weak_ordering::less
           : result == UCOL_GREATER ? std::weak_ordering::greater
                                   : std::weak_ordering::equivalent;
}

}  // namespace norvale::contracts::UnicodeText
