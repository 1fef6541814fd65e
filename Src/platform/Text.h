#pragma once
// Small text helpers that do not depend on the C locale.

#include <optional>
#include <string>
#include <string_view>

namespace rvn {

// The text without leading and trailing blanks, tabs and line breaks.
std::string Trim(std::string_view text);
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
// Equal without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
// A signed decimal integer that fills the whole (trimmed) text and fits an int.
std::optional<int> ParseInt(std::string_view text);
// The text as a JSON string: in quotes, with quotes, backslashes and control
// characters escaped. A byte that is no part of well-formed UTF-8 (a file
// name in another encoding) becomes \udc80-\udcff, the lone low surrogate
// 0xDC00 + the byte, as Python's "surrogateescape" reads it back: the text
// stays valid JSON and the byte can be told apart from any character.
std::string JsonString(std::string_view text);

} // namespace rvn
