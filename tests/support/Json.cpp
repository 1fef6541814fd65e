/*
 * Reads a JSON text into a tree of JsonValue and gives typed access to it. The parser is a
 * recursive descent over one shared position: Value looks at the next character and hands over to
 * the method for that kind, which leaves the position just past what it read. Syntax errors throw
 * with the offset, and accessors throw when a value is not of the kind asked for.
 */
#include "Json.h"

#include <charconv>
#include <stdexcept>

namespace rvn::test {

// False, not an exception, when the value is no object.
bool JsonValue::Has(const std::string& key) const {
    const auto* object = std::get_if<std::shared_ptr<JsonObject>>(&value);
    return object && (*object)->count(key) != 0;
}

// The reference points into the shared object, so it is valid only while that object lives and the
// member stays.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    const auto& object = std::get<std::shared_ptr<JsonObject>>(value);
    const auto found = object->find(key);
    if (found == object->end()) throw std::runtime_error("no JSON member " + key);
    return found->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
    return std::get<std::shared_ptr<JsonArray>>(value)->at(index);
}

// Counts elements of an array or members of an object; other kinds throw from the second get.
size_t JsonValue::Size() const {
    if (const auto* array = std::get_if<std::shared_ptr<JsonArray>>(&value)) return (*array)->size();
    return std::get<std::shared_ptr<JsonObject>>(value)->size();
}

const std::string& JsonValue::Str() const {
    return std::get<std::string>(value);
}

double JsonValue::Num() const {
    return std::get<double>(value);
}

// Takes a number as it is and converts a string that holds one, so "2.5" and 2.5 both give 2.5.
double JsonValue::AsNumber() const {
    if (const auto* number = std::get_if<double>(&value)) return *number;
    const std::string& text = Str();
    double number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec != std::errc()) throw std::runtime_error("not a number: " + text);
    return number;
}

namespace {

class Parser {
  public:
    // Keeps a reference, so the text must outlive the parser; ParseJson uses it up within one
    // expression.
    explicit Parser(const std::string& text) : text_(text) {}

    JsonValue Document() {
        JsonValue value = Value();
        SkipBlanks();
        if (pos_ != text_.size()) Fail("text after the value");
        return value;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
    }
    // Skips blanks before looking, so callers need not, and fails at the end of the text; the
    // character itself is not consumed.
    char Peek() {
        SkipBlanks();
        if (pos_ >= text_.size()) Fail("unexpected end");
        return text_[pos_];
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected ") + c);
        ++pos_;
    }
    // Consumes the word only on a match. It compares a prefix: for "truex" it takes "true", and
    // the "x" fails in whatever reads on.
    bool Word(const char* word) {
        const std::string_view w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    // The first character settles the kind; what is no bracket, quote or known word must be a
    // number, so stray text ends in "bad value". For null the result is a default-constructed
    // JsonValue.
    JsonValue Value() {
        const char c = Peek();
        if (c == '{') return {ObjectValue()};
        if (c == '[') return {ArrayValue()};
        if (c == '"') return {String()};
        if (Word("true")) return {true};
        if (Word("false")) return {false};
        if (Word("null")) return {};
        return {Number()};
    }

    std::shared_ptr<JsonObject> ObjectValue() {
        auto object = std::make_shared<JsonObject>();
        Expect('{');
        // The comma operator steps over the brace before the object is returned.
        if (Peek() == '}') return ++pos_, object;
        for (;;) {
            // A key must follow each comma, so {"a":1,} fails here. When a key is repeated, its
            // last value wins.
            std::string key = String();
            Expect(':');
            (*object)[key] = Value();
            if (Peek() == '}') return ++pos_, object;
            Expect(',');
        }
    }

    std::shared_ptr<JsonArray> ArrayValue() {
        auto array = std::make_shared<JsonArray>();
        Expect('[');
        if (Peek() == ']') return ++pos_, array;
        for (;;) {
            // After a comma another value is required, so [1,] fails.
            array->push_back(Value());
            if (Peek() == ']') return ++pos_, array;
            Expect(',');
        }
    }

    std::string String() {
        Expect('"');
        std::string result;
        // Inside the quotes blanks count, so the text is read directly and not through Peek. Bytes
        // without a backslash are copied unchanged, UTF-8 included.
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c == '\\') {
                if (pos_ >= text_.size()) Fail("bad escape");
                c = text_[pos_++];
                switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'u': {
                    unsigned code = 0;
                    const auto hex = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
                    // Besides ASCII, the lone surrogates 0xDC80-0xDCFF that our tools
                    // write for a byte that is not UTF-8 give that byte back.
                    const bool escapedByte = code >= 0xDC80 && code <= 0xDCFF;
                    if (hex.ec != std::errc() || (code > 0x7F && !escapedByte))
                        Fail("only ASCII and escaped-byte \\u escapes are read");
                    pos_ += 4;
                    c = static_cast<char>(escapedByte ? code - 0xDC00 : code);
                    break;
                }
                default:
                    break; // '"', '\\', '/'
                }
            }
            result += c;
        }
        // Fails when the loop stopped at the end of the text instead of at a closing quote.
        Expect('"');
        return result;
    }

    double Number() {
        double number = 0;
        const auto result = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), number);
        if (result.ec != std::errc()) Fail("bad value");
        // from_chars stops at the first character outside the number: for "12, 3" read from offset
        // 0, the position becomes 2, at the comma.
        pos_ = result.ptr - text_.data();
        return number;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

} // namespace

JsonValue ParseJson(const std::string& text) {
    return Parser(text).Document();
}

} // namespace rvn::test
