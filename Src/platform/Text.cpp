/*
 * Locale-independent text helpers: trimming, ASCII case mapping and comparison, integer parsing
 * and JSON quoting. The case functions share two per-character mappers that change A-Z or a-z and
 * pass other bytes through, so UTF-8 sequences survive them. ParseInt builds on Trim. JsonString
 * walks its input one UTF-8 sequence at a time, with Utf8SequenceLength deciding how far each step
 * goes. No state is kept between calls.
 */
#include "platform/Text.h"

#include "platform/Exception.h"

#include <algorithm>
#include <charconv>

namespace rvn {

namespace {
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

std::string Trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text that is empty or all blanks has no first character to keep; returning here also keeps
    // npos out of the arithmetic below.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerChar);
    return lower;
}

std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), UpperChar);
    return upper;
}

bool SameText(std::string_view a, std::string_view b) {
    // The four-iterator form compares lengths too, so a text never equals its own prefix.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

std::optional<int> ParseInt(std::string_view text) {
    std::string trimmed = Trim(text);
    if (trimmed.starts_with('+')) { // from_chars takes no "+"
        trimmed.erase(0, 1);
        // Without this check "+-5" would lose its plus and parse as -5.
        if (trimmed.starts_with('-')) return std::nullopt;
    }
    int value = 0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
    // An int overflow sets error, and leftover characters leave stop short of end: "12x" stops at
    // the x and gives no value.
    if (trimmed.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text (no
// overlong forms, no surrogates, nothing past U+10FFFF); 0 when there is none.
size_t Utf8SequenceLength(std::string_view text) {
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. The text
    // must not be empty, since byte(0) is read at once.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range depends on the lead. E0 80 80 would be an overlong form and
        // ED A0 80 the surrogate U+D800, so both fail the check on the second byte.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        const char c = text.front();
        const size_t length = Utf8SequenceLength(text);
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (length == 0)
                quoted += StrFmt("\\udc%02x", static_cast<unsigned char>(c));
            else if (static_cast<unsigned char>(c) < 0x20)
                quoted += StrFmt("\\u%04x", c);
            else
                quoted += text.substr(0, length);
        }
        text.remove_prefix(std::max<size_t>(length, 1));
    }
    return quoted + "\"";
}

} // namespace rvn
