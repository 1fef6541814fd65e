#pragma once
// A small JSON reader for tests: enough to read what ffprobe and our tools
// print (objects, arrays, strings, numbers, true, false, null).

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace rvn::test {

struct JsonValue;
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
    // null, bool, number, string, array, object
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<JsonArray>,
                 std::shared_ptr<JsonObject>>
        value;

    bool IsNull() const { return value.index() == 0; }
    bool Has(const std::string& key) const;
    // Member of an object; raises when this is no object or lacks the key.
    const JsonValue& operator[](const std::string& key) const;
    // Element of an array.
    const JsonValue& operator[](size_t index) const;
    size_t Size() const;
    const std::string& Str() const;
    double Num() const;
    // A number, or a string holding one (ffprobe quotes many numbers).
    double AsNumber() const;
};

// Raises std::runtime_error on malformed text.
JsonValue ParseJson(const std::string& text);

} // namespace rvn::test
