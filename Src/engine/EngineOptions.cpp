// The converter options of one conversion: input options, output options and the
// video filter chain, from the settings record and the probed source.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string_view>
#include <utility>

#include "engine/Engine.h"
#include "engine/StrRes.h"
#include "media/AVCodecStubs.h"
#include "media/AVFormatStubs.h"
#include "media/MyUtils.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace rvn {

namespace {

constexpr const char* MetadataComment = "Ravelin - www.tolvane.example";
// The encoder AAC comes to when the libraries have it; else "aac".
constexpr std::array<const char*, 4> AacEncoders = {"libfdk_aac", "libaacplus", "libfaac", "libvo_aacenc"};
// The map's name for AAC: whichever AAC encoder is best.
constexpr std::string_view AnyAacEncoder = "libfaad";
// The bitrate of audio encoded because the container cannot hold the
// source's: the source's, at most the most that MP3 has; this without one.
constexpr int DefaultAudioKbps = 128;
constexpr int MaxFallbackAudioKbps = 320;

// Whether the encoder, chosen or mapped from the source's codec, is one that
// takes "-threads 0" and the fast start.
bool ThreadedEncoder(const std::string& encoder) {
    return std::any_of(VideoCodecs.begin(), VideoCodecs.end(), [&](const TVideoCodecChoice& codec) {
        return codec.Threaded && codec.Encoder == encoder;
    });
}

bool HasEncoder(const std::string& name) {
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

// The first name of a container list ("matroska,webm") that names a muxer;
// empty when none does, so that the output's extension chooses.
std::string MuxerName(const std::string& containerNames) {
    std::string names = LowerAscii(containerNames);
    while (!names.empty()) {
        const std::string name = FetchToken(names, ",", true);
        if (!name.empty() && av_guess_format(name.c_str(), nullptr, nullptr)) return name;
    }
    return {};
}

// An even width nearest to the source width stretched by its sample aspect.
int DisplayWidth(const TFileItem& source) {
    const double width = static_cast<double>(source.VideoWidth) * source.SarNum / source.SarDen;
    return 2 * static_cast<int>(std::nearbyint(width / 2));
}

// Whether a crop's or a pad's four sides take anything: their sum is above
// 0, summed wide so that no value of the settings overflows it.
bool AnySide(int left, int right, int top, int bottom) {
    return int64_t{left} + right + top + bottom > 0;
}

bool HasAnamorphicPixels(const TFileItem& source) {
    return source.SarNum > 0 && source.SarDen > 0 && source.DarNum > 0 && source.DarDen > 0 &&
           source.SarNum + source.SarDen > 2 && source.DarNum + source.DarDen > 2;
}

std::string Escaped(const std::string& text, std::string_view special) {
    std::string escaped;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The two levels of filter-graph escaping a file name needs inside a filter's
// option value: first the option value's special characters ("=" would make
// the name a key), then the graph's.
std::string FilterGraphFileName(const std::string& path) {
    return Escaped(Escaped(path, "\\':="), "\\'[],;");
}

// One argument of an option text in quotes, as the option text is split:
// backslashes are doubled only before a quote (and at the end), and a quote
// in the text is escaped.
std::string QuotedArgument(const std::string& text) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// The option values that are written in a fixed order after the rest.
struct TOptionValues {
    std::string Format, VideoCodec, VideoBitrate, FrameRate, VideoTag;
    std::string AudioCodec, AudioBitrate, Channels, SampleRate, Volume;
    bool NoAudio = false;
};

class TOptionBuilder {
  public:
    TOptionBuilder(const TComprParams& params, const TFileItem& source, const TStringList& codecMap)
        : p_(params), src_(source), codecMap_(codecMap) {}

    TComprOptions Build(const std::string& watermarkFile);

  private:
    void AddOption(const std::string& text) { result_.OutputOptions += " " + text; }
    void AddFilter(const std::string& text) {
        if (text.empty()) return;
        chain_ += chain_.empty() ? text : "," + text;
    }
    void AddValueOption(const char* name, const std::string& value) {
        if (!value.empty()) AddOption(name + value);
    }

    void ChooseCodecs();
    void ChooseAudio();
    void ScaleFrame();
    void OverrideForContainer();
    void FitAudioToContainer();
    void AddEditingFilters();
    void AddTrim();
    void AddValueOptions();
    void AddWatermark(const std::string& watermarkFile);

    std::string CropFilter() const;
    std::string PadFilter();
    // The size of the picture after the scale, the rotation, the crop and the pad.
    std::pair<int, int> FinalPictureSize() const;

    const TComprParams& p_;
    const TFileItem& src_;
    const TStringList& codecMap_;
    TOptionValues v_;
    TComprOptions result_;
    std::string chain_;
    int frameW_ = 0, frameH_ = 0; // the picture's size where crop and pad see it
};

TComprOptions TOptionBuilder::Build(const std::string& watermarkFile) {
    ChooseCodecs();
    ChooseAudio();
    ScaleFrame();
    OverrideForContainer();
    FitAudioToContainer();
    AddOption("-sn");
    AddOption(StrFmt("-metadata comment=\"%s\"", MetadataComment));
    AddEditingFilters();
    AddTrim();
    AddValueOptions();
    if (p_.Watermark) AddWatermark(watermarkFile);
    if (!chain_.empty()) AddOption("-vf " + QuotedArgument(chain_));
    return result_;
}

void TOptionBuilder::ChooseCodecs() {
    const std::string_view muxer = ContainerOf(p_.FileFormat).Muxer;
    v_.Format = muxer.empty() ? MuxerName(src_.ContainerName) : std::string(muxer);
    v_.VideoCodec = p_.VideoCodec == TVideoCodec::Original ? ListValue(codecMap_, src_.VideoCodecName)
                                                           : std::string(VideoCodecOf(p_.VideoCodec).Encoder);
    if (ThreadedEncoder(v_.VideoCodec)) {
        if (p_.FastStart) AddOption("-movflags faststart");
        AddOption("-threads 0");
    }
    v_.VideoBitrate = std::to_string(int64_t{p_.VideoBitrate} * 1000);
    if (p_.VideoFPS > 0) v_.FrameRate = std::to_string(p_.VideoFPS);
}

void TOptionBuilder::ChooseAudio() {
    const bool volumeChanges = p_.Volume >= 1 && p_.Volume <= 511 && p_.Volume != NormalVolume;
    const std::string encoder = p_.AudioCodec == TAudioCodec::Original
                                    ? ListValue(codecMap_, src_.AudioCodecName)
                                    : std::string(AudioCodecOf(p_.AudioCodec).Encoder);
    const TAudioChannelsChoice& channels = AudioChannelsOf(p_.AudioChannels);
    if (volumeChanges) v_.Volume = std::to_string(p_.Volume);
    v_.NoAudio = channels.Drops;
    if (p_.AudioBitrate < 1) {
        // A copied stream cannot change its volume: then it is encoded at the encoder's own bitrate.
        v_.AudioCodec = volumeChanges ? encoder : "copy";
        return;
    }
    v_.AudioCodec = encoder;
    v_.AudioBitrate = std::to_string(int64_t{p_.AudioBitrate} * 1000);
    v_.Channels = channels.Channels;
}

// Scales an anamorphic picture to square pixels (or into the frame box) and
// says so with the aspect of the picture that the filters end with.
void TOptionBuilder::ScaleFrame() {
    const bool anamorphic = HasAnamorphicPixels(src_);
    const int width = anamorphic ? DisplayWidth(src_) : src_.VideoWidth;
    const bool boxed = p_.VideoFrameW > 0 && p_.VideoFrameH > 0 &&
                       (p_.VideoFrameW < width || src_.VideoHeight > p_.VideoFrameH);
    frameW_ = width;
    frameH_ = src_.VideoHeight;
    if (boxed) {
        TResizeParams box;
        box.KeepAspect = true;
        box.Width = p_.VideoFrameW;
        box.Height = p_.VideoFrameH;
        ComputeTargetSize(frameW_, frameH_, box, width, src_.VideoHeight);
        frameW_ -= frameW_ % 2;
        frameH_ -= frameH_ % 2;
    }
    if (anamorphic) {
        const auto [finalW, finalH] = FinalPictureSize();
        const int divisor = std::gcd(finalW, finalH);
        if (divisor > 0) AddOption(StrFmt("-aspect %d:%d", finalW / divisor, finalH / divisor));
    }
    if (boxed || anamorphic) AddFilter(StrFmt("scale=%d:%d", frameW_, frameH_));
}

std::pair<int, int> TOptionBuilder::FinalPictureSize() const {
    int width = frameW_, height = frameH_;
    if (RotationOf(p_.Rotation).SwapsSides) std::swap(width, height);
    if (AnySide(p_.CropL, p_.CropR, p_.CropT, p_.CropB)) {
        width -= p_.CropL + p_.CropR;
        height -= p_.CropT + p_.CropB;
    }
    if (AnySide(p_.PadL, p_.PadR, p_.PadT, p_.PadB)) {
        width += p_.PadL + p_.PadR;
        height += p_.PadT + p_.PadB;
    }
    return {width, height};
}

void TOptionBuilder::OverrideForContainer() {
    switch (p_.FileFormat) {
    case TFileFormat::ThreeGp:
        v_.VideoCodec = "mpeg4";
        v_.Channels = "1";
        // AMR-NB when the libraries can encode it, else AAC at the same rate and bitrate.
        v_.AudioCodec = HasEncoder("libopencore_amrnb") ? "libopencore_amrnb" : "aac";
        v_.SampleRate = "8000";
        v_.AudioBitrate = "12200";
        return;
    case TFileFormat::Flv:
        v_.VideoCodec = "libx264";
        v_.AudioCodec = "aac";
        return;
    case TFileFormat::Swf:
        if (src_.SampleRate != 11025 && src_.SampleRate != 22050 && src_.SampleRate != 44100)
            v_.SampleRate = "22050";
        v_.VideoCodec.clear();
        v_.AudioCodec.clear();
        return;
    default:
        break;
    }
    if (v_.Format == "avi" && v_.VideoCodec == "mpeg4" && v_.AudioCodec == "libmp3lame") v_.VideoTag = "DIVX";
}

// The codec of the audio that the options write: the source's when copied.
AVCodecID WrittenAudioCodec(const std::string& encoder, const TFileItem& source) {
    if (encoder != "copy") {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
        return codec ? codec->id : AV_CODEC_ID_NONE;
    }
    const AVCodec* codec = avcodec_find_decoder_by_name(LowerAscii(source.AudioCodecName).c_str());
    return codec ? codec->id : AV_CODEC_ID_NONE;
}

// Audio that the container cannot hold (WMA, PCM or ADPCM copied into MP4)
// would fail at the header: it is encoded with the container's own audio
// codec instead, at the source's bitrate when no other is asked for.
void TOptionBuilder::FitAudioToContainer() {
    // A codec chosen by name is the user's to keep.
    if (p_.AudioCodec != TAudioCodec::Original || v_.NoAudio || v_.AudioCodec.empty() || v_.Format.empty())
        return;
    const AVOutputFormat* format = av_guess_format(v_.Format.c_str(), nullptr, nullptr);
    const AVCodecID written = WrittenAudioCodec(v_.AudioCodec, src_);
    // 1: it holds the codec; negative: the muxer cannot tell, and is left to try.
    if (!format || written == AV_CODEC_ID_NONE ||
        avformat_query_codec(format, written, FF_COMPLIANCE_NORMAL) != 0)
        return;
    const AVCodec* usual = avcodec_find_encoder(format->audio_codec);
    if (!usual || avformat_query_codec(format, usual->id, FF_COMPLIANCE_NORMAL) != 1) return;
    v_.AudioCodec = usual->id == AV_CODEC_ID_AAC ? "aac" : usual->name;
    if (v_.AudioBitrate.empty()) {
        const int kbps =
            src_.AudioBitRate > 0 ? std::min(src_.AudioBitRate, MaxFallbackAudioKbps) : DefaultAudioKbps;
        v_.AudioBitrate = std::to_string(kbps * 1000);
    }
    result_.LogText +=
        StrFmt("***The %s container cannot hold the source's %s audio: it is encoded as %s at %s "
               "kbit/s.\r\n",
               UpperAscii(format->name).c_str(), UpperAscii(avcodec_get_name(written)).c_str(),
               UpperAscii(avcodec_get_name(usual->id)).c_str(),
               std::to_string(std::stoll(v_.AudioBitrate) / 1000).c_str());
}

void TOptionBuilder::AddEditingFilters() {
    const TRotationChoice& rotation = RotationOf(p_.Rotation);
    AddFilter(std::string(rotation.Filter));
    // A transposed picture is not clipped: its sides swap.
    if (rotation.SwapsSides) std::swap(frameW_, frameH_);
    if (p_.Deinterlace) AddFilter("yadif");
    AddFilter(CropFilter());
    AddFilter(PadFilter());
    if (p_.Saturation != 0 || p_.Brightness != 0) {
        const double s = p_.Saturation >= 0 ? p_.Saturation * 0.05 + 1 : (p_.Saturation + 100) * 0.01;
        const double b = p_.Brightness * 0.05;
        AddFilter("hue=b=" + FloatToDotStr(b) + ":s=" + FloatToDotStr(s));
    }
    if (p_.Contrast != 0) {
        // 0 at -100 (a flat grey), 3 at +100.
        const double c = p_.Contrast >= 0 ? p_.Contrast * 0.02 + 1 : (p_.Contrast + 100) * 0.01;
        AddFilter("eq=contrast=" + FloatToDotStr(c));
    }
    if (p_.Sharpness != 0)
        AddFilter("unsharp=5:5:" + FloatToDotStr(p_.Sharpness * (p_.Sharpness < 0 ? 0.02 : 0.05)));
}

std::string TOptionBuilder::CropFilter() const {
    if (!AnySide(p_.CropL, p_.CropR, p_.CropT, p_.CropB)) return {};
    return StrFmt("crop=%d:%d:%d:%d", frameW_ - p_.CropL - p_.CropR, frameH_ - p_.CropT - p_.CropB, p_.CropL,
                  p_.CropT);
}

std::string TOptionBuilder::PadFilter() {
    if (AnySide(p_.CropL, p_.CropR, p_.CropT, p_.CropB)) {
        frameW_ -= p_.CropL + p_.CropR;
        frameH_ -= p_.CropT + p_.CropB;
    }
    if (!AnySide(p_.PadL, p_.PadR, p_.PadT, p_.PadB)) return {};
    return StrFmt("pad=%d:%d:%d:%d:black", frameW_ + p_.PadL + p_.PadR, frameH_ + p_.PadT + p_.PadB, p_.PadL,
                  p_.PadT);
}

void TOptionBuilder::AddTrim() {
    if (p_.TrimB > 0 && src_.DurationMs > 0 && p_.TrimB >= src_.DurationMs)
        result_.ErrorText = StrFmt(LoadResString(TMsg::TrimStartPastEnd).c_str(),
                                   FormatMsecHMSZ(p_.TrimB).c_str(), FormatMsecHMSZ(src_.DurationMs).c_str());
    else if (p_.TrimE > 0 && p_.TrimE <= p_.TrimB)
        result_.ErrorText = StrFmt(LoadResString(TMsg::TrimEndNotAfterStart).c_str(),
                                   FormatMsecHMSZ(p_.TrimE).c_str(), FormatMsecHMSZ(p_.TrimB).c_str());
    if (p_.TrimB > 0) result_.InputOptions += " -ss " + FloatToDotStr(p_.TrimB * 0.001);
    if (p_.TrimE > 0 && p_.TrimE - p_.TrimB > 0)
        AddOption("-t " + FloatToDotStr((p_.TrimE - p_.TrimB) * 0.001));
}

void TOptionBuilder::AddValueOptions() {
    AddValueOption("-f ", v_.Format);
    AddValueOption("-c:v ", v_.VideoCodec);
    AddValueOption("-preset ", std::string(VideoPresetOf(p_.VideoPreset).Preset));
    AddValueOption("-pix_fmt:v ", std::string(PixelFormatOf(p_.PixelFormat).PixelFormat));
    AddValueOption("-b:v ", v_.VideoBitrate);
    AddValueOption("-r ", v_.FrameRate);
    AddValueOption("-tag:v ", v_.VideoTag);
    if (v_.AudioCodec == "aac" || v_.AudioCodec == AnyAacEncoder) v_.AudioCodec = BestAacEncoder();
    AddValueOption("-c:a ", v_.AudioCodec);
    if (v_.AudioCodec == "aac") AddOption("-strict:a experimental");
    AddValueOption("-b:a ", v_.AudioBitrate);
    AddValueOption("-ac ", v_.Channels);
    AddValueOption("-ar ", v_.SampleRate);
    AddValueOption("-vol ", v_.Volume);
    if (v_.NoAudio) AddOption("-an");
}

// Overlays the image at the watermark position, measured from the bottom left.
void TOptionBuilder::AddWatermark(const std::string& watermarkFile) {
    if (!FileExists(watermarkFile)) result_.ErrorText = "Watermark image file not found!";
    const std::string movie = "movie=" + FilterGraphFileName(watermarkFile) + " [watermark]";
    const std::string overlay =
        StrFmt("[watermark] overlay=%d:main_h-overlay_h-%d", p_.WatermarkX, p_.WatermarkY);
    chain_ = chain_.empty() ? movie + "; [in] " + overlay + " [out]"
                            : movie + "; [in] " + chain_ + " [main]; [main] " + overlay + " [out]";
}

} // namespace

TComprOptions BuildComprOptions(const TComprParams& params, const TFileItem& source,
                                const TStringList& codecMap, const std::string& watermarkFile) {
    return TOptionBuilder(params, source, codecMap).Build(watermarkFile);
}

std::string FloatToDotStr(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 5);
    return std::string(buffer, result.ptr);
}

std::string BestAacEncoder() {
    for (const char* name : AacEncoders)
        if (HasEncoder(name)) return name;
    return "aac";
}

TStringList DefaultCodecMap() {
    TStringList map = {"h264=libx264"};
    auto identity = [&map](std::initializer_list<const char*> names) {
        for (const char* name : names)
            map.push_back(std::string(name) + "=" + name);
    };
    auto mapTo = [&map](const char* encoder, std::initializer_list<const char*> names) {
        for (const char* name : names)
            map.push_back(std::string(name) + "=" + encoder);
    };
    identity({"mpeg4",   "asv1",     "asv2",       "bmp",        "dnxhd",   "dvvideo",   "ffv1",
              "ffvhuff", "flashsv",  "flv",        "gif",        "h261",    "h263",      "h263i",
              "h263p",   "huffyuv",  "jpegls",     "libtheora",  "libvpx",  "libx264",   "libxvid",
              "ljpeg",   "mjpeg",    "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v1", "msmpeg4v2",
              "pam",     "pbm",      "pcx",        "pgm",        "pgmyuv",  "png",       "ppm",
              "qtrle",   "rawvideo", "roqvideo",   "rv10",       "rv20",    "sgi",       "snow",
              "svq1",    "targa",    "tiff",       "v210",       "wmv1",    "wmv2",      "zlib",
              "zmbv"});
    map.emplace_back();
    mapTo("libfaad", {"aac", "aac_latm"});
    mapTo("libmp3lame", {"mp3", "mp3adu", "mp3adufloat", "mp3float", "mp3on4", "mp3on4float"});
    mapTo("libvorbis", {"vorbis"});
    mapTo("libopencore_amrnb", {"amrnb", "amrwb"});
    identity({"libfaad",   "ac3",       "libmp3lame",   "adpcm_adx", "adpcm_ima_qt", "adpcm_ima_wav",
              "adpcm_ms",  "adpcm_swf", "adpcm_yamaha", "alac",      "flac",         "g722",
              "g726",      "libgsm",    "libgsm_ms",    "mp2",       "nellymoser",   "pcm_alaw",
              "pcm_f32be", "pcm_f32le", "pcm_f64be",    "pcm_f64le", "pcm_mulaw",    "pcm_s16be",
              "pcm_s16le", "pcm_s24be", "pcm_s24daud",  "pcm_s24le", "pcm_s32be",    "pcm_s32le",
              "pcm_s8",    "pcm_u16be", "pcm_u16le",    "pcm_u24be", "pcm_u24le",    "pcm_u32be",
              "pcm_u32le", "pcm_u8",    "pcm_zork",     "real_144",  "roq_dpcm",     "sonic",
              "sonicls",   "wmav1",     "wmav2"});
    map.emplace_back();
    mapTo("pcm_alaw",
          {"adpcm_4xm",     "adpcm_ct",          "adpcm_ea",          "adpcm_ea_maxis_xa", "adpcm_ea_r1",
           "adpcm_ea_r2",   "adpcm_ea_r3",       "adpcm_ea_xas",      "adpcm_ima_amv",     "adpcm_ima_dk3",
           "adpcm_ima_dk4", "adpcm_ima_ea_eacs", "adpcm_ima_ea_sead", "adpcm_ima_iss",     "adpcm_ima_smjpeg",
           "adpcm_ima_ws",  "adpcm_sbpro_2",     "adpcm_sbpro_3",     "adpcm_sbpro_4",     "adpcm_thp",
           "adpcm_xa"});
    return map;
}

TStringList UsableCodecMap(const TStringList& map) {
    TStringList usable;
    for (const std::string& line : map) {
        const size_t separator = line.find('=');
        const std::string encoder =
            separator == std::string::npos ? std::string() : line.substr(separator + 1);
        if (encoder.empty() || encoder == AnyAacEncoder || HasEncoder(encoder)) usable.push_back(line);
    }
    return usable;
}

} // namespace rvn
