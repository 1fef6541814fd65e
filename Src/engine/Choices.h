#pragma once
// The enumerated compression settings besides the container: one table each,
// read by the option builder, the size estimate, the profiles' ranges and the
// window's lists. A row holds the number a profile stores, the text of the
// window's list row (empty: the list does not offer it), what it writes into
// the converter options and the rules it brings. Adding a choice is one
// enumerator and one row here.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace rvn {

// ---- Tables of choices: rows found by their stored value, never by position

template <typename Row> constexpr auto StoredValue(const Row& row) -> decltype(row.Value) {
    return row.Value;
}

// The row of value; for a number outside the table, the row of outside.
template <typename Row, size_t N, typename Enum>
constexpr const Row& RowOf(const std::array<Row, N>& rows, Enum value, Enum outside) {
    for (const Row& row : rows)
        if (StoredValue(row) == value) return row;
    for (const Row& row : rows)
        if (StoredValue(row) == outside) return row;
    return rows[0];
}

// The lowest and the highest number of the table: what a profile may store.
struct TStoredRange {
    int First, Last;
};
template <typename Row, size_t N> constexpr TStoredRange StoredRange(const std::array<Row, N>& rows) {
    TStoredRange range{static_cast<int>(StoredValue(rows[0])), static_cast<int>(StoredValue(rows[0]))};
    for (const Row& row : rows) {
        range.First = std::min(range.First, static_cast<int>(StoredValue(row)));
        range.Last = std::max(range.Last, static_cast<int>(StoredValue(row)));
    }
    return range;
}

// ---- Video codec

enum class TVideoCodec : uint8_t { Original, Mpeg4, X264, X265 };

struct TVideoCodecChoice {
    TVideoCodec Value;
    std::string_view Label;   // the Video Codec list's text
    std::string_view Encoder; // "-c:v"; empty: the source's codec through the codec map
    bool Threaded;            // the encoder takes "-threads 0" and the MP4 fast start
    bool H264;                // the container's H.264 divisor gives the recommended bitrate
    int OverheadKbps;         // what the size estimate adds for the container's own data
};

inline constexpr std::array<TVideoCodecChoice, 4> VideoCodecs = {{
    {TVideoCodec::Original, "Original", "", false, false, 32},
    {TVideoCodec::Mpeg4, "MPEG-4 Old", "mpeg4", false, false, 32},
    {TVideoCodec::X264, "MPEG-4 H.264 - Standard", "libx264", true, true, 8},
    {TVideoCodec::X265, "MPEG-4 H.265/HEVC - NEW", "libx265", true, false, 8},
}};

// A number outside the table writes no encoder, as "Original" with an empty map.
constexpr const TVideoCodecChoice& VideoCodecOf(TVideoCodec value) {
    return RowOf(VideoCodecs, value, TVideoCodec::Original);
}

// ---- Audio codec

enum class TAudioCodec : uint8_t { Original, Mp3, Aac, Vorbis, AdpcmImaWav };

struct TAudioCodecChoice {
    TAudioCodec Value;
    std::string_view Label;   // the Audio Codec list's text; empty: not offered there
    std::string_view Encoder; // "-c:a"; empty: the source's codec through the codec map
};

inline constexpr std::array<TAudioCodecChoice, 5> AudioCodecs = {{
    {TAudioCodec::Original, "Original", ""},
    {TAudioCodec::Mp3, "MP3", "libmp3lame"},
    {TAudioCodec::Aac, "AAC", "aac"},
    {TAudioCodec::Vorbis, "OGG Vorbis", "libvorbis"},
    {TAudioCodec::AdpcmImaWav, "", "adpcm_ima_wav"},
}};

constexpr const TAudioCodecChoice& AudioCodecOf(TAudioCodec value) {
    return RowOf(AudioCodecs, value, TAudioCodec::Original);
}

// ---- Audio channels

enum class TAudioChannels : uint8_t { Keep, Mono, Stereo, NoAudio };

struct TAudioChannelsChoice {
    TAudioChannels Value;
    std::string_view Label;    // the Channels list's text
    std::string_view Channels; // "-ac" of encoded audio; empty: the source's
    bool Drops;                // "-an": the result has no audio
};

inline constexpr std::array<TAudioChannelsChoice, 4> AudioChannelChoices = {{
    {TAudioChannels::Keep, "Original", "", false},
    {TAudioChannels::Mono, "Mono", "1", false},
    {TAudioChannels::Stereo, "Stereo", "2", false},
    {TAudioChannels::NoAudio, "No audio", "", true},
}};

constexpr const TAudioChannelsChoice& AudioChannelsOf(TAudioChannels value) {
    return RowOf(AudioChannelChoices, value, TAudioChannels::Keep);
}

// ---- Encoder speed preset

enum class TVideoPreset : uint8_t {
    Default,
    Ultrafast,
    Superfast,
    Veryfast,
    Faster,
    Fast,
    Medium,
    Slow,
    Slower,
    Veryslow
};

struct TVideoPresetChoice {
    TVideoPreset Value;
    std::string_view Label;  // the Preset list's text
    std::string_view Preset; // "-preset"; empty: the encoder's own (medium), written as nothing
};

inline constexpr std::array<TVideoPresetChoice, 10> VideoPresets = {{
    {TVideoPreset::Default, "Default (medium)", ""},
    {TVideoPreset::Ultrafast, "Ultra fast", "ultrafast"},
    {TVideoPreset::Superfast, "Super fast", "superfast"},
    {TVideoPreset::Veryfast, "Very fast", "veryfast"},
    {TVideoPreset::Faster, "Faster", "faster"},
    {TVideoPreset::Fast, "Fast", "fast"},
    {TVideoPreset::Medium, "Medium", ""},
    {TVideoPreset::Slow, "Slow", "slow"},
    {TVideoPreset::Slower, "Slower", "slower"},
    {TVideoPreset::Veryslow, "Very slow", "veryslow"},
}};

constexpr const TVideoPresetChoice& VideoPresetOf(TVideoPreset value) {
    return RowOf(VideoPresets, value, TVideoPreset::Default);
}

// ---- Pixel format

enum class TPixelFormat : uint8_t { Yuv420p, Keep, Yuv422p, Yuv444p };

struct TPixelFormatChoice {
    TPixelFormat Value;
    std::string_view Label;       // the Pixel Format list's text
    std::string_view PixelFormat; // "-pix_fmt:v"; empty: the source's
};

inline constexpr std::array<TPixelFormatChoice, 4> PixelFormats = {{
    {TPixelFormat::Yuv420p, "YUV 4:2:0 (default)", "yuv420p"},
    {TPixelFormat::Keep, "Original", ""},
    {TPixelFormat::Yuv422p, "YUV 4:2:2 ", "yuv422p"},
    {TPixelFormat::Yuv444p, "YUV 4:4:4 ", "yuv444p"},
}};

// A number outside the table keeps the source's format.
constexpr const TPixelFormatChoice& PixelFormatOf(TPixelFormat value) {
    return RowOf(PixelFormats, value, TPixelFormat::Keep);
}

// ---- Rotation

enum class TRotation : uint8_t { None, Left90, Right90, Rotate180, FlipVertical, FlipHorizontal };

struct TRotationChoice {
    TRotation Value;
    std::string_view Label;  // the caption of its check box (UTF-8); empty: none (no box ticked)
    std::string_view Filter; // the video filter; empty: none
    bool SwapsSides;         // the picture's width and height trade places
};

inline constexpr std::array<TRotationChoice, 6> Rotations = {{
    {TRotation::None, "", "", false},
    {TRotation::Left90, "Rotate 90° left", "transpose=2", true},
    {TRotation::Right90, "Rotate 90° right", "transpose=1", true},
    {TRotation::Rotate180, "Rotate 180°", "rotate=PI", false},
    {TRotation::FlipVertical, "Flip vertically", "vflip", false},
    {TRotation::FlipHorizontal, "Flip horizontally", "hflip", false},
}};

constexpr const TRotationChoice& RotationOf(TRotation value) {
    return RowOf(Rotations, value, TRotation::None);
}

} // namespace rvn
