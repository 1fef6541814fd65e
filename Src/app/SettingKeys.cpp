/*
 * Converts single values between the store's text and the kind their rule names. A missing value,
 * a number that does not parse or one off the rule's range gives nothing, so LoadSettingKeys
 * leaves that field alone.
 */
#include "app/SettingKeys.h"

#include "platform/Text.h"

namespace rvn {

namespace {

// The first count characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, int count) {
    int seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: "aéb" with a count
        // of 2 is cut at byte 3.
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && seen++ == count) return text.substr(0, i);
    }
    return text;
}

bool InRange(int value, const TSettingRule& rule) {
    // The difference is taken in 64 bits because subtracting a Min of INT_MIN can overflow an int.
    return value >= rule.Min && value <= rule.Max &&
           (static_cast<int64_t>(value) - rule.Min) % rule.Step == 0;
}

} // namespace

std::optional<TSettingValue> ReadSetting(const TSettingsStore& store, const TSettingRule& rule) {
    const std::optional<std::string> text = store.ReadValue("", std::string(rule.Name));
    if (!text) return std::nullopt;
    if (rule.Kind == TSettingKind::Text) return FirstCharacters(*text, rule.Max);
    const std::optional<int> number = ParseInt(*text);
    if (!number) return std::nullopt;
    if (rule.Kind == TSettingKind::Boolean) return *number != 0;
    if (!InRange(*number, rule)) return std::nullopt;
    return *number;
}

void WriteSetting(TSettingsStore& store, std::string_view name, const TSettingValue& value) {
    std::string text;
    if (const bool* flag = std::get_if<bool>(&value))
        text = *flag ? "1" : "0";
    else if (const int* number = std::get_if<int>(&value))
        text = std::to_string(*number);
    else
        text = std::get<std::string>(value);
    store.WriteString("", std::string(name), text);
}

} // namespace rvn
