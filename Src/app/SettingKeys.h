#pragma once
// The schema of a record kept in the program's settings key: one row per
// stored value, giving its name, its kind and range and the field that holds
// it, read and written by one routine each way. The default of a value is the
// field's initial value: loading leaves a field alone when its value is
// missing, not of its kind or out of its range.

#include "platform/SettingsStore.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace rvn {

// The kinds of stored value, in the order of TSettingValue's alternatives: a
// Boolean is stored as "1" or "0" and any integer but 0 reads as true.
enum class TSettingKind : uint8_t { Boolean, Integer, Text };
using TSettingValue = std::variant<bool, int, std::string>;

struct TSettingRule {
    std::string_view Name;
    TSettingKind Kind;
    // An Integer reads only in Min..Max, on the grid of Step from Min; a Text
    // is cut to Max characters.
    int Min = INT_MIN, Max = INT_MAX, Step = 1;
};

template <class TRecord> struct TSettingKey : TSettingRule {
    std::optional<TSettingValue> (*Get)(const TRecord&); // nothing: the value is not written
    void (*Set)(TRecord&, TSettingValue);
};

// The stored value of the rule's name; nothing when it is missing, not of the
// rule's kind or out of its range.
std::optional<TSettingValue> ReadSetting(const TSettingsStore& store, const TSettingRule& rule);
void WriteSetting(TSettingsStore& store, std::string_view name, const TSettingValue& value);

template <class TRecord>
void LoadSettingKeys(const TSettingsStore& store, std::span<const TSettingKey<TRecord>> keys,
                     TRecord& record) {
    for (const TSettingKey<TRecord>& key : keys)
        if (std::optional<TSettingValue> value = ReadSetting(store, key)) key.Set(record, std::move(*value));
}

template <class TRecord>
void SaveSettingKeys(TSettingsStore& store, std::span<const TSettingKey<TRecord>> keys,
                     const TRecord& record) {
    for (const TSettingKey<TRecord>& key : keys)
        if (const std::optional<TSettingValue> value = key.Get(record)) WriteSetting(store, key.Name, *value);
}

namespace setting_key {

template <class> struct TMember;
template <class R, class T> struct TMember<T R::*> {
    using Record = R;
    using Type = T;
};

template <class T> struct TStored { using Type = T; };
template <class T> struct TStored<std::optional<T>> { using Type = T; };

template <class T> constexpr TSettingKind KindOf() {
    if constexpr (std::is_same_v<T, bool>) return TSettingKind::Boolean;
    if constexpr (std::is_same_v<T, std::string>) return TSettingKind::Text;
    return TSettingKind::Integer; // an integer or an enumeration
}

template <class T> TSettingValue ToValue(const T& value) {
    if constexpr (KindOf<T>() == TSettingKind::Integer)
        return static_cast<int>(value);
    else
        return value;
}

template <class T> T FromValue(TSettingValue value) {
    if constexpr (KindOf<T>() == TSettingKind::Integer)
        return static_cast<T>(std::get<int>(value));
    else
        return std::get<T>(std::move(value));
}

} // namespace setting_key

// The row of a field whose stored value is the field's own; an empty optional
// field is not written.
template <auto Field, class M = setting_key::TMember<decltype(Field)>>
constexpr TSettingKey<typename M::Record> SettingKey(std::string_view name, int min = INT_MIN,
                                                     int max = INT_MAX, int step = 1) {
    using R = typename M::Record;
    using T = typename setting_key::TStored<typename M::Type>::Type;
    constexpr bool optional = !std::is_same_v<T, typename M::Type>;
    return {
        {name, setting_key::KindOf<T>(), min, max, step},
        [](const R& record) -> std::optional<TSettingValue> {
            if constexpr (optional) {
                if (!(record.*Field)) return std::nullopt;
                return setting_key::ToValue(*(record.*Field));
            } else {
                return setting_key::ToValue(record.*Field);
            }
        },
        [](R& record, TSettingValue value) { record.*Field = setting_key::FromValue<T>(std::move(value)); }};
}

} // namespace rvn
