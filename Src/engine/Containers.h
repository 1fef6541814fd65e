#pragma once
// The output containers the settings offer: one record each, read by the option
// builder, the result names, the size estimate, the profiles and the window.
// Adding a container is one record here plus its encoder rules in the option
// builder (TOptionBuilder::OverrideForContainer).

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/Choices.h"

namespace rvn {

// The number a profile stores under "FileFormat".
enum class TFileFormat : uint8_t { Original, Avi, Mp4, ThreeGp, Flv, Swf };

struct TContainer {
    TFileFormat Format;
    std::string_view Label;     // the File Format list's text; empty: not offered there
    std::string_view Muxer;     // the converter's "-f"; empty: the source's container
    std::string_view Extension; // the result's extension; empty: the source's
    bool CodecsChosen;          // the user picks the video and audio codecs (else the container does)
    bool AudioSettingsChosen;   // the user picks the audio bitrate and channels
    bool OriginalMayFail;       // "Original" options may not fit: the notice before a run
    int H264BitrateK;           // the divisor of the recommended bitrate for H.264 (4 is plain)
    int FixedAudioKbps;         // the audio bitrate the container forces; 0: the settings'
};

inline constexpr std::array<TContainer, 6> Containers = {{
    {TFileFormat::Original, "Original", "", "", true, true, true, 4, 0},
    {TFileFormat::Avi, "AVI", "avi", ".avi", true, true, true, 4, 0},
    {TFileFormat::Mp4, "MP4", "mp4", ".mp4", true, true, true, 3, 0},
    {TFileFormat::ThreeGp, "3GP", "3gp", ".3gp", false, false, false, 4, 12},
    {TFileFormat::Flv, "FLV", "flv", ".flv", false, true, false, 3, 0},
    {TFileFormat::Swf, "", "avm2", ".swf", false, true, false, 4, 0},
}};

constexpr TFileFormat StoredValue(const TContainer& container) {
    return container.Format;
}

// The record of a format; a number outside the table is the source's container.
constexpr const TContainer& ContainerOf(TFileFormat format) {
    return RowOf(Containers, format, TFileFormat::Original);
}

// The highest number a profile may store under "FileFormat".
constexpr int LastFileFormat() {
    return StoredRange(Containers).Last;
}

} // namespace rvn
