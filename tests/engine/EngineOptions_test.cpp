/*
 * Pins down the exact option text that BuildComprOptions makes from settings, a source
 * description, a codec map and a watermark path. The small builders at the top supply sources and
 * settings, and one shared table pairs them with the expected input and output strings. Three
 * tests walk that table: in the starting locale, in a German one, and through the converter's own
 * parser. The remaining tests cover volume, trims, watermarks, number format and the codec map,
 * whose usable lines depend on the encoders in the loaded libraries.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>

#include "converter/OptTestSupport.h"
#include "media/AVCodecStubs.h"
#include "media/FFLoad.h"
#include "media/MyUtils.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

// Registered while statics are initialised, before any test runs; GoogleTest takes ownership of
// the environment and deletes it.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

// Part of each expected output string. It stands after -movflags, -threads and -aspect and before
// -t and -f, so moving it in the builder breaks every case at once.
const std::string Comment = " -sn -metadata comment=\"Ravelin - www.tolvane.example\"";

// Sources as probing describes them.
TFileItem Source(const char* container, int width, int height, const char* video, const char* audio,
                 int sampleRate = 44100) {
    // Pixels are square and the display aspect is 4:3 whatever the size, so a 1920x1080 source
    // made here also says 4:3; the cases with such sources expect no -aspect. DurationMs is not
    // set, so a test that needs a length must add it.
    TFileItem item;
    item.SourceFile = "/videos/clip.src";
    item.ContainerName = container;
    item.VideoWidth = width;
    item.VideoHeight = height;
    item.VideoCodecName = video;
    item.AudioCodecName = audio;
    item.SampleRate = sampleRate;
    item.SarNum = item.SarDen = 1;
    item.DarNum = 4;
    item.DarDen = 3;
    item.InfoLoaded = true;
    return item;
}

// 720x480 with pixels 8:9 wide, shown at 4:3 (640x480).
TFileItem AnamorphicAvi() {
    TFileItem item = Source("AVI", 720, 480, "MPEG4", "MP3");
    item.SarNum = 8;
    item.SarDen = 9;
    return item;
}

// 720x480 with pixels 12:11 wide: 785.45 wide on screen.
TFileItem WideAvi() {
    TFileItem item = Source("AVI", 720, 480, "MPEG4", "MP3");
    item.SarNum = 12;
    item.SarDen = 11;
    item.DarNum = 18;
    item.DarDen = 11;
    return item;
}

TFileItem SquareMp4() {
    return Source("MP4", 64, 48, "H264", "AAC");
}

// Only the video bitrate differs from a fresh record. With the audio bitrate left alone, most
// cases expect the source's audio to be copied, which is why cases about encoded audio set
// AudioBitrate as well.
TComprParams Bitrate400() {
    TComprParams p;
    p.VideoBitrate = 400;
    return p;
}

// One row of the table. MakeSource is a function, so each use gets a fresh item, and Change edits
// a fresh Bitrate400() record; no row can affect another. Name only appears in failure messages.
struct TOptionCase {
    const char* Name;
    std::function<TFileItem()> MakeSource;
    std::function<void(TComprParams&)> Change; // on Bitrate400()
    const char* Input;
    std::string Output;
};

// Built on the first call and kept for the life of the process, so callers may hold the reference.
// An added row is checked by all three tests that walk the table, so it must also parse and must
// not depend on the locale.
const std::vector<TOptionCase>& OptionCases() {
    static const std::vector<TOptionCase> cases = {
        {"worked example: anamorphic AVI to MP4/H.264/AAC, brightness, trim", AnamorphicAvi,
         [](TComprParams& p) {
             // The start goes to the input side as seconds, 5000 ms giving 5.00000. The output
             // side gets a length rather than an end: 65000 - 5000 = 60000 ms, so -t 60.00000. The
             // width is 720 * 8 / 9 = 640, and brightness 10 becomes b=0.50000 with saturation at
             // its neutral 1.00000.
             p.FileFormat = TFileFormat::Mp4;
             p.VideoCodec = TVideoCodec::X264;
             p.VideoBitrate = 800;
             p.FastStart = true;
             p.AudioCodec = TAudioCodec::Aac;
             p.AudioBitrate = 128;
             p.AudioChannels = TAudioChannels::Stereo;
             p.Brightness = 10;
             p.TrimB = 5000;
             p.TrimE = 65000;
         },
         " -ss 5.00000",
         " -movflags faststart -threads 0 -aspect 4:3" + Comment +
             " -t 60.00000 -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 800000 -c:a aac -strict:a experimental"
             " -b:a 128000 -ac 2 -vf \"scale=640:480,hue=b=0.50000:s=1.00000\""},
        {"all original: square-pixel H.264 MP4 copies its audio", SquareMp4, [](TComprParams&) {}, "",
         " -threads 0" + Comment + " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"},
        {"preset 1 is named, pixel format kept", SquareMp4,
         [](TComprParams& p) {
             // Keep leaves out -pix_fmt:v altogether; the other rows that leave the pixel format
             // alone expect yuv420p.
             p.VideoPreset = TVideoPreset::Ultrafast;
             p.PixelFormat = TPixelFormat::Keep;
         },
         "", " -threads 0" + Comment + " -f mp4 -c:v libx264 -preset ultrafast -b:v 400000 -c:a copy"},
        {"preset 6 is the default", SquareMp4, [](TComprParams& p) { p.VideoPreset = TVideoPreset::Medium; },
         "", " -threads 0" + Comment + " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"},
        {"a box larger than the source keeps its size", SquareMp4,
         [](TComprParams& p) {
             // The box is an upper limit: 64x48 already fits in 640x480, so no scale filter is
             // written.
             p.VideoFrameW = 640;
             p.VideoFrameH = 480;
         },
         "", " -threads 0" + Comment + " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"},
        {"a smaller box scales into it at even sides",
         [] { return Source("MP4", 1920, 1080, "H264", "AAC"); },
         [](TComprParams& p) {
             // The tighter side decides: 640 / 1920 is 1/3 and 480 / 1080 is about 0.44, so both
             // sides shrink to a third, giving 640x360.
             p.VideoFrameW = 640;
             p.VideoFrameH = 480;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy -vf \"scale=640:360\""},
        {"trim end alone: a length and no start", SquareMp4, [](TComprParams& p) { p.TrimE = 1500; }, "",
         " -threads 0" + Comment +
             " -t 1.50000 -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"},
        {"saturation -100 and sharpness -50", SquareMp4,
         [](TComprParams& p) {
             // The scales are not symmetric around zero. Saturation -100 gives 0, the untouched
             // value gives 1 and 100 gives 6; sharpness reaches -1.0 at -50 but 1.0 already at 20.
             p.Saturation = -100;
             p.Sharpness = -50;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"
             " -vf \"hue=b=0.00000:s=0.00000,unsharp=5:5:-1.00000\""},
        {"saturation 100 and sharpness 20", SquareMp4,
         [](TComprParams& p) {
             p.Saturation = 100;
             p.Sharpness = 20;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"
             " -vf \"hue=b=0.00000:s=6.00000,unsharp=5:5:1.00000\""},
        {"3GP without audio: AAC at the AMR settings, and no audio", SquareMp4,
         [](TComprParams& p) {
             // The container overrides the settings: 64 kbit/s becomes 12200 bit/s, mono at 8000
             // Hz, and the H.264 source is written as mpeg4. The -threads 0 still follows the
             // source's H.264, not the mpeg4 that replaces it. NoAudio adds -an at the end without
             // removing the audio options before it.
             p.FileFormat = TFileFormat::ThreeGp;
             p.AudioBitrate = 64;
             p.AudioChannels = TAudioChannels::NoAudio;
         },
         "",
         " -threads 0" + Comment +
             " -f 3gp -c:v mpeg4 -pix_fmt:v yuv420p -b:v 400000 -c:a aac -strict:a experimental -b:a 12200 "
             "-ac 1"
             " -ar 8000 -an"},
        {"SWF from 48000 Hz", [] { return Source("MP4", 64, 48, "H264", "AAC", 48000); },
         [](TComprParams& p) {
             // No -c:v or -c:a is expected although a video codec is chosen. The source's 48000 Hz
             // becomes 22050, while the next row's 44100 Hz passes without an -ar.
             p.FileFormat = TFileFormat::Swf;
             p.VideoCodec = TVideoCodec::Mpeg4;
             p.AudioBitrate = 64;
         },
         "", Comment + " -f avm2 -pix_fmt:v yuv420p -b:v 400000 -b:a 64000 -ar 22050"},
        {"SWF from 44100 Hz keeps the rate", SquareMp4,
         [](TComprParams& p) { p.FileFormat = TFileFormat::Swf; }, "",
         " -threads 0" + Comment + " -f avm2 -pix_fmt:v yuv420p -b:v 400000"},
        {"AVI of MPEG-4 and MP3 is tagged DIVX", [] { return Source("AVI", 64, 48, "MPEG4", "MP3FLOAT"); },
         [](TComprParams& p) {
             // The tag needs more than MPEG-4 in AVI: the crop and pad row further down has that
             // too, but copies its audio and expects no -tag:v.
             p.AudioBitrate = 128;
             p.VideoFPS = 25;
             p.AudioChannels = TAudioChannels::Mono;
         },
         "",
         Comment + " -f avi -c:v mpeg4 -pix_fmt:v yuv420p -b:v 400000 -r 25 -tag:v DIVX -c:a libmp3lame"
                   " -b:a 128000 -ac 1"},
        {"FLV is H.264 and AAC", [] { return Source("AVI", 64, 48, "MPEG4", "MP3FLOAT"); },
         [](TComprParams& p) {
             // MPEG-4 would map to mpeg4, but the container forces libx264. No -threads 0 is
             // expected, the reverse of the 3GP row, because the codec before the override was not
             // H.264.
             p.FileFormat = TFileFormat::Flv;
             p.AudioBitrate = 96;
         },
         "",
         Comment + " -f flv -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a aac -strict:a experimental"
                   " -b:a 96000"},
        {"Original Matroska: the first muxer of the list",
         [] { return Source("MATROSKA,WEBM", 64, 48, "H264", "VORBIS"); },
         [](TComprParams& p) { p.AudioBitrate = 128; }, "",
         " -threads 0" + Comment +
             " -f matroska -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a libvorbis -b:a 128000"},
        {"Original QuickTime list: the first muxer of the list",
         [] { return Source("MOV,MP4,M4A,3GP,3G2,MJ2", 64, 48, "H264", "AAC"); }, [](TComprParams&) {}, "",
         " -threads 0" + Comment + " -f mov -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"},
        {"Original container that is no muxer: the extension decides",
         [] { return Source("AVISYNTH", 64, 48, "H264", "AAC"); }, [](TComprParams&) {}, "",
         " -threads 0" + Comment + " -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"},
        {"anamorphic width rounded to even; crop and pad on the scaled picture, whose aspect is written",
         WideAvi,
         [](TComprParams& p) {
             // The width 785.45 becomes 786. Cropping leaves 786 - 10 - 6 = 770 from x = 10, and
             // padding gives 770 + 8 = 778 by 480 + 4 = 484. The aspect written is that final size
             // reduced by 2, 389:242, not the source's 18:11.
             p.FileFormat = TFileFormat::Avi;
             p.CropL = 10;
             p.CropR = 6;
             p.PadL = p.PadR = 4;
             p.PadT = p.PadB = 2;
         },
         "",
         " -aspect 389:242" + Comment +
             " -f avi -c:v mpeg4 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"
             " -vf \"scale=786:480,crop=770:480:10:0,pad=778:484:4:2:black\""},
        {"rotation left transposes; crop and pad see the turned picture", SquareMp4,
         [](TComprParams& p) {
             // The turn makes 64x48 into 48x64 first. The crop then leaves 48 - 4 = 44 by 64 - 4 =
             // 60, and the top padding makes it 44x66 with the picture at y = 6. Cropping before
             // the turn would take other sides.
             p.Rotation = TRotation::Left90;
             p.CropL = p.CropR = 2;
             p.CropB = 4;
             p.PadT = 6;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"
             " -vf \"transpose=2,crop=44:60:2:0,pad=44:66:0:6:black\""},
        {"rotation right after a box scale", [] { return Source("MP4", 1920, 1080, "H264", "AAC"); },
         [](TComprParams& p) {
             // The box limits the picture before it is turned: 640x360 fits it, then becomes
             // 360x640, taller than the box. The left padding adds 20 to the turned width, giving
             // 380.
             p.Rotation = TRotation::Right90;
             p.VideoFrameW = 640;
             p.VideoFrameH = 480;
             p.PadL = 20;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy"
             " -vf \"scale=640:360,transpose=1,pad=380:640:20:0:black\""},
        {"half turn, flips and deinterlace", SquareMp4,
         [](TComprParams& p) {
             // The rotation filter comes before yadif in the chain.
             p.Rotation = TRotation::Rotate180;
             p.Deinterlace = true;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy -vf \"rotate=PI,yadif\""},
        {"vertical flip", SquareMp4, [](TComprParams& p) { p.Rotation = TRotation::FlipVertical; }, "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy -vf \"vflip\""},
        {"horizontal flip", SquareMp4, [](TComprParams& p) { p.Rotation = TRotation::FlipHorizontal; }, "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy -vf \"hflip\""},
        {"volume with copied audio re-encodes it with the source's encoder", SquareMp4,
         [](TComprParams& p) { p.Volume = 1; }, "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a aac -strict:a experimental -vol 1"},
        {"volume with copied audio and a chosen encoder", SquareMp4,
         [](TComprParams& p) {
             // The audio bitrate is unset, but copied packets bypass volume changes, so the audio
             // has to be encoded; here the chosen encoder is used instead of the source's. The
             // volume is written even though -an follows.
             p.Volume = 300;
             p.AudioCodec = TAudioCodec::Vorbis;
             p.AudioChannels = TAudioChannels::NoAudio;
         },
         "",
         " -threads 0" + Comment +
             " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a libvorbis -vol 300 -an"},
        {"no audio also when the audio would be copied", SquareMp4,
         [](TComprParams& p) { p.AudioChannels = TAudioChannels::NoAudio; }, "",
         " -threads 0" + Comment + " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a copy -an"},
        {"codecs the map does not know are left to the container",
         [] { return Source("MATROSKA,WEBM", 64, 48, "VP9", "OPUS"); },
         [](TComprParams& p) {
             // Neither VP9 nor OPUS has a line in the map, so no encoder is named for either
             // stream. FastStart is on, yet no -movflags is expected here.
             p.AudioBitrate = 96;
             p.FastStart = true;
         },
         "", Comment + " -f matroska -pix_fmt:v yuv420p -b:v 400000 -b:a 96000"},
        {"H.265 with fast start, ADPCM audio", SquareMp4,
         [](TComprParams& p) {
             p.FileFormat = TFileFormat::Mp4;
             p.VideoCodec = TVideoCodec::X265;
             p.FastStart = true;
             p.AudioCodec = TAudioCodec::AdpcmImaWav;
             p.AudioBitrate = 256;
             p.PixelFormat = TPixelFormat::Yuv444p;
         },
         "",
         " -movflags faststart -threads 0" + Comment +
             " -f mp4 -c:v libx265 -pix_fmt:v yuv444p -b:v 400000 -c:a adpcm_ima_wav -b:a 256000"},
    };
    return cases;
}

void ExpectOptionCases(const char* locale) {
    // The map is reduced to encoders that the loaded libraries have, so the expected strings hold
    // only if those named in the table are present.
    const TStringList map = UsableCodecMap(DefaultCodecMap());
    for (const TOptionCase& c : OptionCases()) {
        TComprParams params = Bitrate400();
        c.Change(params);
        // The last argument is the watermark path; it can stay empty because no row switches the
        // watermark on.
        const TComprOptions options = BuildComprOptions(params, c.MakeSource(), map, {});
        EXPECT_EQ(options.InputOptions, c.Input) << c.Name << " in " << locale;
        EXPECT_EQ(options.OutputOptions, c.Output) << c.Name << " in " << locale;
        EXPECT_EQ(options.ErrorText, "") << c.Name << " in " << locale;
    }
}

// Restores the process's locale when a test ends.
class LocaleGuard {
  public:
    // Passing null only asks for the current locale's name. It is copied into a string because a
    // later setlocale call may overwrite the buffer it points to.
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

  private:
    std::string saved_;
};

TEST(ComprOptions, FixedSettingsGiveTheseOptions) {
    // The argument only labels failure messages; the locale is not changed here.
    ExpectOptionCases("C");
}

TEST(ComprOptions, NumbersUseDotsUnderAGermanLocale) {
    LocaleGuard guard;
    // On failure setlocale returns null and leaves the locale as it was. The skip returns from the
    // test, and the guard restores the locale on that path too. German writes a decimal comma, so
    // locale-dependent formatting would give 5,00000 instead of 5.00000.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    ExpectOptionCases("de_DE.UTF-8");
    EXPECT_EQ(FloatToDotStr(-1234.5), "-1234.50000");
}

// Only a volume within 1..511 other than 256 is written.
TEST(ComprOptions, VolumeOutsideItsScaleIsUnchanged) {
    const std::pair<int, const char*> volumes[] = {
        {0, ""}, {-5, ""}, {256, ""}, {512, ""}, {1, " -vol 1"}, {511, " -vol 511"}, {300, " -vol 300"},
    };
    TComprParams params = Bitrate400();
    params.AudioBitrate = 64;
    params.AudioCodec = TAudioCodec::Mp3;
    for (const auto& [volume, option] : volumes) {
        params.Volume = volume;
        // With an empty map the source's H.264 finds no encoder, so neither -c:v nor -threads 0
        // appears. MP3 is still named because the settings choose it directly.
        EXPECT_EQ(BuildComprOptions(params, SquareMp4(), {}, {}).OutputOptions,
                  Comment + " -f mp4 -pix_fmt:v yuv420p -b:v 400000 -c:a libmp3lame -b:a 64000" + option)
            << volume;
    }
}

// The program's start settings: MP4 of H.264 at 400 kbit/s with AAC at
// 128 kbit/s in the source's channels; nothing is copied, so that no audio
// that MP4 cannot hold is ever put in it, and the video bitrate is never 0.
TEST(ComprOptions, StartSettingsGiveAnMp4OfH264AndAac) {
    // The map is empty here as well, yet both encoders are named: the start settings choose their
    // codecs rather than leave them to the source.
    EXPECT_EQ(BuildComprOptions(DefaultComprParams(), SquareMp4(), {}, {}).OutputOptions,
              " -threads 0" + Comment +
                  " -f mp4 -c:v libx264 -pix_fmt:v yuv420p -b:v 400000 -c:a aac -strict:a experimental"
                  " -b:a 128000");
}

// The converter's option table takes every string built here.
TEST(ComprOptions, TheConverterParsesEveryString) {
    const TStringList map = UsableCodecMap(DefaultCodecMap());
    for (const TOptionCase& c : OptionCases()) {
        TComprParams params = Bitrate400();
        c.Change(params);
        const TComprOptions options = BuildComprOptions(params, c.MakeSource(), map, {});
        // Input and output strings are parsed under different flags, so an option written on the
        // wrong side fails even if the converter knows it. The pairs refer to the strings in
        // options, which outlives the loop.
        const std::pair<const std::string&, int> sides[] = {{options.InputOptions, OPT_INPUT},
                                                            {options.OutputOptions, OPT_OUTPUT}};
        for (const auto& [text, side] : sides) {
            // Fresh parser state for each string keeps the options of one side or row from
            // influencing the next.
            test::TTestFFmpegOpt ff;
            OptionsContext o;
            EXPECT_GE(test::ParseFileOptions(ff, o, SplitArgs(text), side), 0)
                << c.Name << ": " << text << ": " << LastOptionError();
        }
    }
}

// Each Boolean setting, switched on by itself, writes an option of its own:
// a setting whose row came without its option logic fails here.
TEST(ComprOptions, EveryBooleanSettingChangesTheOptions) {
    const std::string dir = test::MakeTempDir();
    const std::string image = dir + "/mark.png";
    // The image has to exist, or switching on Watermark would set ErrorText. The temporary stream
    // closes at the end of the statement, so the file is complete before it is used.
    std::ofstream(image) << "png";
    const auto optionsOf = [&](const TComprParams& params) {
        const TComprOptions options = BuildComprOptions(params, SquareMp4(), {}, image);
        EXPECT_EQ(options.ErrorText, "");
        // The separator makes an option that moves from one side to the other count as a change.
        return options.InputOptions + "|" + options.OutputOptions;
    };
    const std::string plain = optionsOf(DefaultComprParams());
    for (const TProfileKey& key : ProfileKeys()) {
        if (key.Kind != TKeyKind::Boolean) continue;
        TComprParams params = DefaultComprParams();
        // A setting that already starts at 1 would not change when set to 1, and the comparison
        // below would prove nothing.
        ASSERT_EQ(key.Get(params), 0) << key.Name << " starts off";
        key.Set(params, 1);
        EXPECT_NE(optionsOf(params), plain) << key.Name;
    }
    std::filesystem::remove_all(dir);
}

TEST(ComprOptions, FloatToDotStrHasFiveDecimals) {
    // The sixth decimal decides the rounding: 1.000004 goes down to 1.00000 and 2.000006 goes up
    // to 2.00001.
    const std::pair<double, const char*> cases[] = {
        {0, "0.00000"},        {0.5, "0.50000"},      {60, "60.00000"},
        {1.000004, "1.00000"}, {2.000006, "2.00001"}, {-0.02, "-0.02000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FloatToDotStr(value), text) << value;
}

// A trim that keeps nothing of the file is refused in the program's words.
TEST(ComprOptions, TrimsThatKeepNothingAreRefused) {
    TFileItem minute = SquareMp4();
    // The start is compared with this length: 60000 is refused and 59999 accepted, so one
    // remaining millisecond is enough. An end of 0 means that no end is set, which is why 59999 to
    // 0 is no reversed range.
    minute.DurationMs = 60000;
    const struct {
        int trimB, trimE;
        const char* error;
    } cases[] = {
        {2000, 1000, "The part to keep ends at 00:00:01.000, which is not after its start (00:00:02.000)."},
        {1500, 1500, "The part to keep ends at 00:00:01.500, which is not after its start (00:00:01.500)."},
        {60000, 0, "The part to keep starts at 00:01:00.000, after the end of the video (00:01:00.000)."},
        {59999, 0, ""},
        {0, 1000, ""},
    };
    for (const auto& c : cases) {
        TComprParams params = DefaultComprParams();
        params.TrimB = c.trimB;
        params.TrimE = c.trimE;
        EXPECT_EQ(BuildComprOptions(params, minute, DefaultCodecMap(), "").ErrorText, c.error)
            << c.trimB << " to " << c.trimE;
    }
}

TEST(ComprOptions, MissingWatermarkIsAnErrorAndTheChainIsStillBuilt) {
    TComprParams params = Bitrate400();
    params.Watermark = true;
    params.WatermarkX = 10;
    params.WatermarkY = 20;
    // The path holds characters with a meaning in a filter string. In the text itself the colon
    // gets two backslashes and the comma one. WatermarkY counts from the bottom edge, hence
    // main_h-overlay_h-20, while WatermarkX counts from the left.
    const TComprOptions alone =
        BuildComprOptions(params, SquareMp4(), UsableCodecMap(DefaultCodecMap()), "/no such/w:1,2.png");
    EXPECT_EQ(alone.ErrorText, "Watermark image file not found!");
    EXPECT_TRUE(alone.OutputOptions.ends_with(" -vf \"movie=/no such/w\\\\:1\\,2.png [watermark]; [in] "
                                              "[watermark] overlay=10:main_h-overlay_h-20 [out]\""))
        << alone.OutputOptions;
}

TEST(ComprOptions, WatermarkFollowsTheOtherFilters) {
    const std::string dir = test::MakeTempDir();
    // Square brackets enclose link labels in a filter graph, so those in the file name must be
    // escaped. With another filter present, its result is labelled [main] and goes into the
    // overlay, where the watermark alone takes [in] directly.
    const std::string image = dir + "/mark [1].png";
    std::ofstream(image) << "png";
    TComprParams params = Bitrate400();
    params.Watermark = true;
    params.Rotation = TRotation::FlipHorizontal;
    const TComprOptions options = BuildComprOptions(params, SquareMp4(), {}, image);
    EXPECT_EQ(options.ErrorText, "");
    EXPECT_TRUE(options.OutputOptions.ends_with(" -vf \"movie=" + dir +
                                                "/mark \\[1\\].png [watermark]; [in] hflip [main]; [main] "
                                                "[watermark] overlay=0:main_h-overlay_h-0 [out]\""))
        << options.OutputOptions;
    std::filesystem::remove_all(dir);
}

TEST(CodecMap, HoldsEveryLineAndMapsSourcesToEncoders) {
    const TStringList map = DefaultCodecMap();
    ASSERT_EQ(map.size(), 130u);
    EXPECT_EQ(map.front(), "h264=libx264");
    EXPECT_EQ(map[1], "mpeg4=mpeg4");
    EXPECT_EQ(std::count(map.begin(), map.end(), ""), 2);
    EXPECT_EQ(map.back(), "adpcm_xa=pcm_alaw");
    // Counted from the end: 21 lines plus the empty one is 22, index 108 of 130. Adding or
    // removing a line in the last group moves this position.
    EXPECT_EQ(*(map.end() - 22), "") << "21 lines map to pcm_alaw after the second empty line";
    const std::pair<const char*, const char*> lookups[] = {
        {"H264", "libx264"},
        {"MP3FLOAT", "libmp3lame"},
        {"aac", "libfaad"},
        {"Vorbis", "libvorbis"},
        {"AMRNB", "libopencore_amrnb"},
        {"ADPCM_CT", "pcm_alaw"},
        {"WMAV2", "wmav2"},
        {"HEVC", ""},
    };
    // Names are matched without regard to case, and a name with no line, such as HEVC, gives an
    // empty string.
    for (const auto& [name, encoder] : lookups)
        EXPECT_EQ(ListValue(map, name), encoder) << name;
}

TEST(CodecMap, TargetsWithoutAnEncoderAreDropped) {
    const TStringList full = DefaultCodecMap();
    const TStringList usable = UsableCodecMap(full);
    for (const std::string& line : full) {
        // An empty line has no '=': npos + 1 wraps to 0, so the whole empty line is taken and
        // substr does not throw.
        const std::string encoder = line.substr(line.find('=') + 1);
        const bool kept = std::find(usable.begin(), usable.end(), line) != usable.end();
        const bool expected =
            line.empty() || encoder == "libfaad" || avcodec_find_encoder_by_name(encoder.c_str()) != nullptr;
        EXPECT_EQ(kept, expected) << line;
    }
    EXPECT_EQ(ListValue(usable, "amrnb"), "") << "Debian's libraries have no AMR-NB encoder";
    EXPECT_EQ(ListValue(usable, "aac"), "libfaad") << "AAC stays: the best AAC encoder stands for it";

    // An AMR source with its own codec kept: no encoder name, so the container's default applies.
    TComprParams params = Bitrate400();
    // A bitrate of its own keeps the audio from being copied, so the encoder lookup is really
    // exercised.
    params.AudioBitrate = 32;
    const TFileItem amr = Source("3GP", 64, 48, "H263I", "AMRNB");
    EXPECT_EQ(BuildComprOptions(params, amr, usable, {}).OutputOptions,
              Comment + " -f 3gp -pix_fmt:v yuv420p -b:v 400000 -b:a 32000");
    // The full map names both encoders without asking the libraries, which shows that the
    // filtering happens in UsableCodecMap and not in BuildComprOptions.
    EXPECT_EQ(BuildComprOptions(params, amr, full, {}).OutputOptions,
              Comment +
                  " -f 3gp -c:v h263i -pix_fmt:v yuv420p -b:v 400000 -c:a libopencore_amrnb -b:a 32000");
}

TEST(CodecMap, BestAacEncoderIsOneTheLibrariesHave) {
    const std::string best = BestAacEncoder();
    EXPECT_NE(avcodec_find_encoder_by_name(best.c_str()), nullptr) << best;
    const bool preferred =
        avcodec_find_encoder_by_name("libfdk_aac") || avcodec_find_encoder_by_name("libfaac") ||
        avcodec_find_encoder_by_name("libaacplus") || avcodec_find_encoder_by_name("libvo_aacenc");
    // Checked in both directions: the built-in aac is the answer when none of the four others
    // exists, and must not be when one does.
    EXPECT_EQ(best == "aac", !preferred);
}

} // namespace
} // namespace rvn
