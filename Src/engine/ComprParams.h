#pragma once
// The compression settings record and the keys a compression profile stores
// it under, side by side: a setting is its field in TComprParams and its row
// in ProfileKeyTable. The profile files, ravelin-engine's --set, the settings'
// edits and the tests that every row reaches the options all read the table.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/Choices.h"
#include "engine/Containers.h"

namespace rvn {

// ---- Settings record. The enumerators' numbers are the values stored in a
// profile (their tables: Choices.h, Containers.h).

inline constexpr int NormalVolume = 256;

struct TComprParams {
    TFileFormat FileFormat = TFileFormat::Original; // Original: the source's container
    TVideoCodec VideoCodec = TVideoCodec::Original; // Original: the source's codec through the codec map
    int VideoBitrate = 0;                           // kbit/s
    int VideoFPS = 0;                               // 0: the source's rate
    int VideoFrameW = 0;                            // frame box; 0 keeps the source size
    int VideoFrameH = 0;
    TAudioCodec AudioCodec = TAudioCodec::Original;
    int AudioBitrate = 0; // kbit/s; below 1 copies the audio stream
    TAudioChannels AudioChannels = TAudioChannels::Keep;
    TVideoPreset VideoPreset = TVideoPreset::Default;
    TPixelFormat PixelFormat = TPixelFormat::Yuv420p;
    bool FastStart = false; // index at the front of MP4-family output
    int CropL = 0, CropR = 0, CropT = 0, CropB = 0;
    int PadL = 0, PadR = 0, PadT = 0, PadB = 0;
    int TrimB = 0;             // ms; 0 from the beginning
    int TrimE = 0;             // ms; 0 to the end
    int Brightness = 0;        // -100..100
    int Contrast = 0;          // -100..100
    int Saturation = 0;        // -100..100
    int Sharpness = 0;         // -100..100
    int Volume = NormalVolume; // 1..511 on the converter's scale; anything else leaves the volume alone
    int WatermarkX = 0;        // from the left edge
    int WatermarkY = 0;        // from the bottom edge
    bool Watermark = false;
    bool Deinterlace = false;
    TRotation Rotation = TRotation::None;
    // Raised to make every stored snapshot differ (see BumpParamsSerial).
    uint32_t ChangeSerial = 0;

    bool operator==(const TComprParams&) const = default;
};

// The program's start settings: MP4, H.264 at 400 kbit/s, AAC at 128 kbit/s
// with the source's channels, the volume unchanged. No setting is "Original",
// so that a first run asks nothing and never copies audio that the container
// cannot hold.
TComprParams DefaultComprParams();

// The highest video or audio bitrate the settings take, in kbit/s.
inline constexpr int MaxBitrateKbps = 9999;

// ---- The keys of a compression profile: one row per stored setting

enum class TKeyKind : uint8_t {
    Number,
    FrameSide, // 0 ("Original") is also accepted
    Boolean,   // any integer but 0 is true
};

struct TProfileKey {
    std::string_view Name;
    int Default;                     // what a missing, empty or out-of-range value in a profile gives
    int Min, Max;                    // the range a profile and the settings' edits accept
    int (*Get)(const TComprParams&); // the number a profile stores
    void (*Set)(TComprParams&, int);
    TKeyKind Kind = TKeyKind::Number;
    const void* Field = nullptr; // the field in profile_key::Probe, which KeyOf looks for
};

namespace profile_key {

// A record whose fields' addresses tell the keys apart while compiling: a
// build with the undefined-behaviour sanitizer does not compare the
// addresses of functions or of distinct objects then.
inline constexpr TComprParams Probe{};
template <auto Field> constexpr const void* FieldIn() {
    return &(Probe.*Field);
}

template <auto Field> int FieldValue(const TComprParams& params) {
    return static_cast<int>(params.*Field);
}

template <auto Field, int StoredTrue> int SwitchValue(const TComprParams& params) {
    return params.*Field ? StoredTrue : 0;
}

template <auto Field> void StoreField(TComprParams& params, int value) {
    using T = std::remove_reference_t<decltype(params.*Field)>;
    if constexpr (std::is_same_v<T, bool>)
        params.*Field = value != 0;
    else
        params.*Field = static_cast<T>(value);
}

// A key whose number is the field's own.
template <auto Field>
constexpr TProfileKey Key(std::string_view name, int fallback, int min, int max,
                          TKeyKind kind = TKeyKind::Number) {
    return {name, fallback, min, max, FieldValue<Field>, StoreField<Field>, kind, FieldIn<Field>()};
}

// A key of a Boolean setting, off by default; a profile stores its true as
// StoredTrue and reads any integer but 0 as true.
template <auto Field, int StoredTrue = 1> constexpr TProfileKey SwitchKey(std::string_view name) {
    return {name,
            0,
            0,
            1,
            SwitchValue<Field, StoredTrue>,
            StoreField<Field>,
            TKeyKind::Boolean,
            FieldIn<Field>()};
}

// A key of an enumerated setting: its range is its table's.
template <auto Field, typename Row, size_t N>
constexpr TProfileKey ChoiceKey(std::string_view name, const std::array<Row, N>& rows,
                                decltype(StoredValue(rows[0])) fallback = {}) {
    const TStoredRange range = StoredRange(rows);
    return Key<Field>(name, static_cast<int>(fallback), range.First, range.Last);
}

using P = TComprParams;

// In the order of a profile file, the watermark position coming after
// "Watermark". A new key goes at the end: profiles saved before keep their
// lines as they were.
inline constexpr TProfileKey Table[] = {
    ChoiceKey<&P::FileFormat>("FileFormat", Containers, TFileFormat::Avi),
    ChoiceKey<&P::VideoCodec>("VideoCodec", VideoCodecs, TVideoCodec::X264),
    Key<&P::VideoBitrate>("VideoBitrate", 400, 0, MaxBitrateKbps),
    Key<&P::VideoFPS>("VideoFPS", 0, 0, 999),
    Key<&P::VideoFrameW>("VideoFrameW", 0, 16, 2048, TKeyKind::FrameSide),
    Key<&P::VideoFrameH>("VideoFrameH", 0, 8, 2048, TKeyKind::FrameSide),
    ChoiceKey<&P::AudioCodec>("AudioCodec", AudioCodecs),
    ChoiceKey<&P::AudioChannels>("AudioChannels", AudioChannelChoices),
    Key<&P::AudioBitrate>("AudioBitrate", 0, 0, MaxBitrateKbps),
    ChoiceKey<&P::VideoPreset>("VideoPreset", VideoPresets),
    ChoiceKey<&P::PixelFormat>("PixelFormat", PixelFormats),
    SwitchKey<&P::FastStart, -1>("FastStart"),
    SwitchKey<&P::Deinterlace>("Deinterlace"),
    SwitchKey<&P::Watermark>("Watermark"),
    Key<&P::WatermarkX>("WatermarkX", 0, 0, 9999),
    Key<&P::WatermarkY>("WatermarkY", 0, 0, 9999),
    Key<&P::Brightness>("Brightness", 0, -100, 100),
    Key<&P::Contrast>("Contrast", 0, -100, 100),
    Key<&P::Saturation>("Saturation", 0, -100, 100),
    Key<&P::Sharpness>("Sharpness", 0, -100, 100),
    Key<&P::Volume>("Volume", NormalVolume, 1, 511),
    ChoiceKey<&P::Rotation>("Rotation", Rotations),
    Key<&P::CropL>("CropL", 0, 0, 999),
    Key<&P::CropR>("CropR", 0, 0, 999),
    Key<&P::CropT>("CropT", 0, 0, 999),
    Key<&P::CropB>("CropB", 0, 0, 999),
    Key<&P::PadL>("PadL", 0, 0, 999),
    Key<&P::PadR>("PadR", 0, 0, 999),
    Key<&P::PadT>("PadT", 0, 0, 999),
    Key<&P::PadB>("PadB", 0, 0, 999),
    Key<&P::TrimB>("TrimB", 0, 0, 99999999),
    Key<&P::TrimE>("TrimE", 0, 0, 99999999),
};

} // namespace profile_key

// Every key, in the order of a profile file.
std::span<const TProfileKey> ProfileKeys();

// The key that stores Field: the code names a key by its field, never by
// its name again. A field without a key does not compile.
template <auto Field> consteval const TProfileKey& KeyOf() {
    for (const TProfileKey& key : profile_key::Table)
        if (key.Field == profile_key::FieldIn<Field>()) return key;
    throw "no profile key stores this field";
}

// The key of that name (without regard to case); null when there is none.
const TProfileKey* FindProfileKey(std::string_view name);
// Whether a profile and the settings' edits take value for the key: any
// integer for a Boolean, 0 too for a frame side, else a number in its range.
bool KeyAccepts(const TProfileKey& key, int value);

// Sets the field that a compression profile stores under name (the field's
// name, without regard to case) to value; any value but 0 sets a Boolean.
// False for a name that is no such field.
bool SetComprParam(TComprParams& params, const std::string& name, int value);

} // namespace rvn
