/*
 * Builds the start settings and finds, checks and sets profile settings through the key table,
 * where names are matched without regard to case.
 */
#include "engine/ComprParams.h"

#include "platform/Text.h"

namespace rvn {

TComprParams DefaultComprParams() {
    TComprParams params;
    params.FileFormat = TFileFormat::Mp4;
    params.VideoCodec = TVideoCodec::X264;
    params.VideoBitrate = 400;
    params.AudioCodec = TAudioCodec::Aac;
    params.AudioBitrate = 128;
    return params;
}

std::span<const TProfileKey> ProfileKeys() {
    return profile_key::Table;
}

const TProfileKey* FindProfileKey(std::string_view name) {
    for (const TProfileKey& key : profile_key::Table)
        if (SameText(key.Name, name)) return &key;
    return nullptr;
}

bool KeyAccepts(const TProfileKey& key, int value) {
    // A frame side takes 0 besides its range: VideoFrameW accepts 0 and 16 to 2048, but not 8.
    if (key.Kind == TKeyKind::Boolean || (key.Kind == TKeyKind::FrameSide && value == 0)) return true;
    return value >= key.Min && value <= key.Max;
}

bool SetComprParam(TComprParams& params, const std::string& name, int value) {
    const TProfileKey* key = FindProfileKey(name);
    // No range check happens here; KeyAccepts is for that.
    if (key) key->Set(params, value);
    return key != nullptr;
}

} // namespace rvn
